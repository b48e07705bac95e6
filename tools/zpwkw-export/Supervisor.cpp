// The export runs in a child process, the parent only waits, forwards an
// interrupt as SIGKILL, and then removes the child's temporary files; or the
// export runs here, and an interrupt ends the process (see Supervisor.h).
#include "Supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ExportKwXML.h"

namespace {

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t s_nSignal = 0;  // the interrupt that arrived, 0 none
volatile pid_t s_child = 0;

// The export here: held while the response is named; the interrupt that
// arrived meanwhile, 0 none.
std::atomic<bool> s_bHeld(false);
std::atomic<int> s_nPending(0);
static_assert(ATOMIC_BOOL_LOCK_FREE == 2 && ATOMIC_INT_LOCK_FREE == 2, "used in signal handlers");

// The line an interrupt ends the program with, one for each interrupt,
// made before any can arrive: a handler prints it with write() alone.
char s_szInterrupted[3][160];

void SayInterrupted(int signo, char *line, size_t size) {
  snprintf(line, size, "zpwkw-export: interrupted by signal %d (%s); no file was left half-written\n", signo,
           strsignal(signo));
}

void OnInterrupt(int signo) {
  if (s_nSignal == 0) s_nSignal = signo;
  if (s_child > 0) kill(s_child, SIGKILL);
}

// Ends this process by signo, its line first (also from a handler).
void EndByInterrupt(int signo) {
  for (size_t i = 0; i < sizeof kInterrupts / sizeof kInterrupts[0]; ++i) {
    if (kInterrupts[i] != signo) continue;
    ssize_t ignored = write(2, s_szInterrupted[i], strlen(s_szInterrupted[i]));
    (void)ignored;
  }
  signal(signo, SIG_DFL);
  raise(signo);  // from a handler: delivered when it returns
}

void OnInterruptHere(int signo) {
  if (s_bHeld.load()) {
    int none = 0;
    s_nPending.compare_exchange_strong(none, signo);
    return;
  }
  EndByInterrupt(signo);
}

void Handle(void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (int signo : kInterrupts) sigaction(signo, &action, nullptr);
  // A closed standard error must not end the process.
  signal(SIGPIPE, SIG_IGN);
}

// In the child of a fork: interrupts end it, and so does the end of parent.
void BecomeChild(pid_t parent) {
  for (int signo : kInterrupts) signal(signo, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // The export dies with the supervisor, even when that is killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
}

// Waits for child and gives its exit status; after an interrupt or an
// abnormal end, the temporary files of child (and of alsoPid, when not 0)
// in folder are removed first, and an interrupt ends this process by the
// same signal.
int Supervise(pid_t child, const std::string &folder, pid_t alsoPid) {
  s_child = child;
  if (s_nSignal != 0) kill(child, SIGKILL);  // arrived before s_child was known
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (s_nSignal == 0 && WIFEXITED(status)) return WEXITSTATUS(status);
  // Stopped by an interrupt or killed: what it was writing goes.
  RemoveTemporaryFiles(folder, child);
  if (alsoPid != 0) RemoveTemporaryFiles(folder, alsoPid);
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

}  // namespace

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
  Handle(OnInterrupt, 0);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) return work(context);
  if (child == 0) {
    BecomeChild(parent);
    int status = work(context);
    fflush(nullptr);
    _exit(status);
  }
  return Supervise(child, folder, 0);
}

int RunHere(int (*work)(void *), void *context) {
  for (size_t i = 0; i < sizeof kInterrupts / sizeof kInterrupts[0]; ++i)
    SayInterrupted(kInterrupts[i], s_szInterrupted[i], sizeof s_szInterrupted[i]);
  // Restarted calls: the handler returns only while the response is named.
  Handle(OnInterruptHere, SA_RESTART);
  return work(context);
}

void HoldInterrupts(bool hold) {
  if (hold) {
    s_bHeld.store(true);
    return;
  }
  s_bHeld.store(false);
  const int pending = s_nPending.exchange(0);
  if (pending != 0) EndByInterrupt(pending);
}

void SuperviseFromHere(const std::string &folder) {
  fflush(nullptr);
  // An interrupt from here on waits for the fork, then stops the child.
  Handle(OnInterrupt, 0);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    Handle(OnInterruptHere, SA_RESTART);
    if (s_nSignal != 0) EndByInterrupt(s_nSignal);
    return;
  }
  if (child == 0) {
    BecomeChild(parent);
    return;
  }
  int status = Supervise(child, folder, parent);
  fflush(nullptr);
  _exit(status);
}
