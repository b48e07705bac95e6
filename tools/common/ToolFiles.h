// Whole-file reads and writes of the tools: "-" reads standard input (ReadAll),
// an empty output path writes standard output.
#ifndef ZPWKW_TOOLS_TOOLFILES_H
#define ZPWKW_TOOLS_TOOLFILES_H

#include <cstddef>
#include <string>
#include <vector>

// The whole file, or standard input for "-", into *text (appended); false
// with errno in *error. Throws std::bad_alloc when the text does not fit in
// memory (never cut short).
bool ReadWholeFile(const std::string &path, std::string *text, int *error);
// The whole file, or standard input for "-", into *out; false with errno set.
bool ReadAll(const char *path, std::vector<unsigned char> *out);
bool WriteAll(const std::string &path, const void *data, size_t size);

#endif
