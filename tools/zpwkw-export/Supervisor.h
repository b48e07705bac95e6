// How an interrupt (SIGINT, SIGTERM, SIGHUP) stops the export so that the
// response file is then the old one or the whole new one, nothing else, and
// no temporary file of the export is left behind.
//
// A file written under a temporary name (per-family files, the report, a
// response in a folder without unnamed files) is removed by a supervisor:
// the export runs in a child, which the program stops on an interrupt before
// it removes the child's temporary files. A response that has no name until
// it is complete (an unnamed file, standard output) needs none: the export
// runs in the program's own process, and an interrupt ends it at once, the
// unnamed file going with it; only while the response is being given its
// name does an interrupt wait for that to end.
#ifndef ZPWKW_TOOLS_EXPORT_SUPERVISOR_H
#define ZPWKW_TOOLS_EXPORT_SUPERVISOR_H

#include <string>

// Calls work() in a child and returns its exit status. On an interrupt the
// child is stopped, the temporary files it left in folder are removed, and
// the process ends by the same signal. Without fork, runs work() directly.
// SIGPIPE is ignored in both processes.
int RunSupervised(int (*work)(void *), void *context, const std::string &folder);

// Calls work() in this process and returns its exit status. An interrupt
// ends the process by the same signal, with the supervisor's message, at
// once or, inside HoldInterrupts(true), when it is called with false.
// SIGPIPE is ignored.
int RunHere(int (*work)(void *), void *context);
void HoldInterrupts(bool hold);

// For work() under RunHere that made a temporary file in folder after all:
// the rest of the export runs in a child, supervised as RunSupervised does
// (the temporary files of this process and of the child are removed after
// an interrupt). Returns in the child; the parent ends with the child's
// status. Without fork, returns and the export goes on here.
void SuperviseFromHere(const std::string &folder);

// Removes ".<name>.tmp-<pid>-*" files of process pid in folder; nothing for
// an empty folder.
void RemoveTemporaryFiles(const std::string &folder, long pid);

#endif
