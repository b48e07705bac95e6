// The asterisk error banner that SysFileIn::SysErr prints by default.
#ifndef ZPWKW_REFERENCE_ERRORREPORT_H
#define ZPWKW_REFERENCE_ERRORREPORT_H

enum : unsigned int {
  kErrReportMessageSize = 120,  // message buffer; a longer message is cut to 119 characters
};

// Writes a blank line, two lines of 41 asterisks, "*" and the message
// "Got err %d, ErrObject = %d, ErrType =%d, %s", and two more asterisk lines
// to standard output. A null text prints as "". Result: 0.
int ReportSysErr(int err, long errObject, int errType, const char *text);

#endif
