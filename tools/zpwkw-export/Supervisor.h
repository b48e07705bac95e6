// Runs the export in a child process so that an interrupt (SIGINT, SIGTERM,
// SIGHUP) can stop it and remove the temporary files it was writing: the
// response file is then the old one or the whole new one, nothing else.
#ifndef ZPWKW_TOOLS_EXPORT_SUPERVISOR_H
#define ZPWKW_TOOLS_EXPORT_SUPERVISOR_H

#include <string>

// Calls work() in a child and returns its exit status. On an interrupt the
// child is stopped, the temporary files it left in folder are removed, and
// the process ends by the same signal. Without fork, runs work() directly.
// SIGPIPE is ignored in both processes.
int RunSupervised(int (*work)(void *), void *context, const std::string &folder);

// Removes ".<name>.tmp-<pid>-*" files of process pid in folder; nothing for
// an empty folder.
void RemoveTemporaryFiles(const std::string &folder, long pid);

#endif
