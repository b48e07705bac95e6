// The export runs in a child process; the parent only waits, forwards an
// interrupt as SIGKILL, and then removes the child's temporary files.
#include "Supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ExportKwXML.h"

static volatile sig_atomic_t s_nSignal = 0;  // the interrupt that arrived, 0 none
static volatile pid_t s_child = 0;

static void OnInterrupt(int signo) {
  if (s_nSignal == 0) s_nSignal = signo;
  if (s_child > 0) kill(s_child, SIGKILL);
}

void RemoveTemporaryFiles(const std::string &folder, long pid) {
  if (folder.empty()) return;  // written to standard output: none
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  char marker[64];
  if (ZPWKW_TemporaryFileMarker(pid, marker, sizeof marker) < 0) {
    closedir(dir);
    return;
  }
  while (struct dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (name[0] != '.' || strstr(name, marker) == nullptr) continue;
    unlinkat(dirfd(dir), name, 0);  // no allocation: this runs after an interrupt too
  }
  closedir(dir);
}

int RunSupervised(int (*work)(void *), void *context, const std::string &folder) {
  fflush(nullptr);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signo : signals) sigaction(signo, &action, nullptr);
  // A closed standard error must not end either process.
  signal(SIGPIPE, SIG_IGN);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) return work(context);
  if (child == 0) {
    for (int signo : signals) signal(signo, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    // The export dies with the supervisor, even when that is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    int status = work(context);
    fflush(nullptr);
    _exit(status);
  }
  s_child = child;
  if (s_nSignal != 0) kill(child, SIGKILL);  // arrived before s_child was known

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (s_nSignal == 0 && WIFEXITED(status)) return WEXITSTATUS(status);
  // Stopped by an interrupt or killed: what it was writing goes.
  RemoveTemporaryFiles(folder, child);
  if (s_nSignal != 0) {
    int signo = s_nSignal;
    fprintf(stderr, "zpwkw-export: interrupted by signal %d (%s); no file was left half-written\n", signo,
            strsignal(signo));
    signal(signo, SIG_DFL);
    raise(signo);
    return 128 + signo;
  }
  fprintf(stderr, "zpwkw-export: the export ended abnormally (%s); no file was left half-written\n",
          WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "unknown status");
  return 1;
}
