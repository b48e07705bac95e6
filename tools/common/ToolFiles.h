// Whole-file reads and writes of the reference file tools: "-" reads standard
// input, an empty output path writes standard output.
#ifndef ZPWKW_TOOLS_TOOLFILES_H
#define ZPWKW_TOOLS_TOOLFILES_H

#include <cstddef>
#include <string>
#include <vector>

bool ReadAll(const char *path, std::vector<unsigned char> *out);
bool WriteAll(const std::string &path, const void *data, size_t size);

#endif
