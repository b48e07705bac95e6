// What the library's error codes mean, in one sentence each, for messages.
#ifndef ZPWKW_TOOLS_EXPORT_MESSAGES_H
#define ZPWKW_TOOLS_EXPORT_MESSAGES_H

#include <string>

// The library's own codes (999, -98, 40, 41, -1) by their meaning, anything
// else positive as the C runtime's message for that errno value.
std::string DescribeCode(int code);

#endif
