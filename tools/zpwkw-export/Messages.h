// What the error codes of the library and of the C runtime mean, in one
// sentence each, for messages.
#ifndef ZPWKW_TOOLS_EXPORT_MESSAGES_H
#define ZPWKW_TOOLS_EXPORT_MESSAGES_H

#include <string>

// ZPWKW_ErrorString's sentence followed by "(code N)" for the library's and
// the host library's own codes, "(errno N)" for the C runtime's; the sentence
// alone for 0.
std::string DescribeCode(int code);

#endif
