// The asterisk error banner that SysFileIn::SysErr prints by default.
#ifndef ZPWKW_REFERENCE_ERRORREPORT_H
#define ZPWKW_REFERENCE_ERRORREPORT_H

enum : unsigned int {
  kErrReportMessageSize = 120,  // message buffer; a longer message is cut to 119 characters
  kErrReportLineSize = 600,     // the handler's line; a longer one is cut to 599 characters
};

// Writes a blank line, two lines of 41 asterisks, "*" and the message
// "Got err %d, ErrObject = %d, ErrType =%d, %s", and two more asterisk lines
// to standard output. A null text prints as "". With a message handler set
// (ZpwkwMessages.h), writes nothing and hands it one ZPWKW_MSG_BANNER line
// instead: "TEXT: problem (err %d, ErrObject %ld, ErrType %d)", cut to
// kErrReportLineSize - 1 characters. Result: 0.
int ReportSysErr(int err, long errObject, int errType, const char *text);

#endif
