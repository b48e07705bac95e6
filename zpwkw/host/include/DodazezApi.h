// Our stand-in for the host library dodazez: only what zpwkw uses of it.
// Export macro of libdodazez.so.
#ifndef DODAZEZ_DODAZEZAPI_H
#define DODAZEZ_DODAZEZAPI_H

#define DODAZEZ_API __attribute__((visibility("default")))

#endif
