// The signals that remove the output's temporary file, and the end of a
// run whose mapped input was cut short (platform_temp.h).
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "keyed/platform_temp.h"
#include "keyed/posix/signal_state.h"

char g_output_temp[4096];
volatile sig_atomic_t g_output_temp_set = 0;
volatile sig_atomic_t g_into_fd = -1;
std::atomic<int> g_writes_at_under_way{0};
std::atomic<int64_t> g_into_clean{0};

namespace {

// The inputs that may be mapped, each with the message that names it,
// made before it is needed (the handler can format nothing); and the
// mappings now, for the SIGBUS handler to tell a cut input from any other
// fault and to say which. Plain slots, each complete before its flag says
// it is in use; a message stays as it is while its file is mapped. Two
// sorts may map their inputs at once (a merge's --sort): one takes or
// gives back a slot at a time, under g_taking. The handler only reads.
constexpr size_t kMessages = 8;
volatile sig_atomic_t g_message_used[kMessages];
volatile sig_atomic_t g_message_fd[kMessages];
volatile sig_atomic_t g_message_size[kMessages];
char g_message[kMessages][8192];
constexpr size_t kMappedSlots = 64;
volatile sig_atomic_t g_mapped_used[kMappedSlots];
volatile sig_atomic_t g_mapped_fd[kMappedSlots];
const char* volatile g_mapped_begin[kMappedSlots];
const char* volatile g_mapped_end[kMappedSlots];
std::mutex g_taking;

// The slot of |fd|'s message, or kMessages.
size_t message_of(int fd) {
  size_t i = 0;
  while (i < kMessages && !(g_message_used[i] && g_message_fd[i] == fd)) ++i;
  return i;
}

// Where standard output at an offset is cut back to: its descriptor, the
// same file under a descriptor of our own, and /dev/null, which takes its
// place for the writes that come after the cut.
volatile sig_atomic_t g_start_fd = -1;
volatile sig_atomic_t g_start_file = -1;
volatile sig_atomic_t g_null = -1;
std::atomic<int64_t> g_start_at{0};

// From the handler, while other threads may still write their parts:
// their next writes go nowhere, those under way end, then the file is cut
// (the parts past the cut would leave a gap of NUL bytes before them).
void cut_to_start_at_the_end() {
  if (g_start_fd < 0 || g_start_file < 0) return;
  if (g_null >= 0) dup2(g_null, g_start_fd);
  for (int wait = 0; g_writes_at_under_way.load() > 0 && wait < 10000; ++wait) {
    struct timespec pause = {0, 100000};
    nanosleep(&pause, nullptr);
  }
  int cut = ftruncate(g_start_file, static_cast<off_t>(g_start_at.load()));
  (void)cut;
}

// Set by the first thread that meets a cut input. Lock-free, so the
// handler may use it.
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

}  // namespace

bool note_mapped(int fd, const void* base, size_t size, bool mapped) {
  std::lock_guard<std::mutex> hold(g_taking);
  const char* begin = static_cast<const char*>(base);
  if (mapped && message_of(fd) == kMessages) return false;
  for (size_t i = 0; i < kMappedSlots; ++i) {
    if (mapped && !g_mapped_used[i]) {
      g_mapped_fd[i] = fd;
      g_mapped_begin[i] = begin;
      g_mapped_end[i] = begin + size;
      g_mapped_used[i] = 1;
      return true;
    }
    if (!mapped && g_mapped_used[i] && g_mapped_begin[i] == begin) {
      g_mapped_used[i] = 0;
      return true;
    }
  }
  return false;
}

namespace {

// The slot of the message of the mapped input that holds |address|, or
// kMessages.
size_t cut_message_at(const void* address) {
  const char* at = static_cast<const char*>(address);
  for (size_t i = 0; i < kMappedSlots; ++i) {
    if (g_mapped_used[i] && at >= g_mapped_begin[i] && at < g_mapped_end[i]) {
      return message_of(g_mapped_fd[i]);
    }
  }
  return kMessages;
}

// Every signal whose default ends the process, but the faults of our own
// code (SEGV, ILL, FPE), which a debugger or a sanitizer should see as
// they came. Blocked while a temporary file gets or loses its name, and
// while a handler runs.
void add_cleanup_signals(sigset_t* set) {
  static const int kSignals[] = {
      SIGHUP,    SIGINT,    SIGQUIT, SIGTRAP, SIGABRT, SIGBUS,
      SIGUSR1,   SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
      SIGXFSZ,   SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
      SIGPOLL,
#endif
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
  };
  sigemptyset(set);
  for (int sig : kSignals) sigaddset(set, sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(set, sig);
#endif
}

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  if (g_output_temp_set) unlink(g_output_temp);
  if (g_into_fd >= 0) {
    int cut = ftruncate(g_into_fd, static_cast<off_t>(g_into_clean.load()));
    (void)cut;
  }
  // Only a fault of the kernel's inside a mapped input is a cut input: not
  // one sent with kill, nor one anywhere else.
  size_t said = sig == SIGBUS && info != nullptr && info->si_code > 0
                    ? cut_message_at(info->si_addr)
                    : kMessages;
  if (said < kMessages) {
    // Every thread that reads the cut part meets it, several at once: the
    // first says so, once, and ends the run; the others wait for the end.
    if (g_ending.test_and_set()) {
      for (;;) pause();
    }
    cut_to_start_at_the_end();
    ssize_t ignored =
        write(2, g_message[said], static_cast<size_t>(g_message_size[said]));
    (void)ignored;
    _exit(2);
  }
  // Parts at their offsets may be written past one that is not yet: what
  // the run put on standard output goes, gaps and all.
  cut_to_start_at_the_end();
  // Then the end the signal would have brought: blocked while we are
  // here, it comes as we return.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
}

}  // namespace

void block_cleanup_signals(sigset_t* old) {
  sigset_t block;
  add_cleanup_signals(&block);
  pthread_sigmask(SIG_BLOCK, &block, old);
}

void restore_signals(const sigset_t* old) {
  pthread_sigmask(SIG_SETMASK, old, nullptr);
}

void set_output_start(int fd, int64_t offset) {
  g_start_at = offset;
  g_start_file = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  g_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  g_start_fd = fd;
}

void cut_output_to_start() {
  // The threads are done: no write can come after the cut.
  if (g_start_fd < 0) return;
  off_t at = static_cast<off_t>(g_start_at.load());
  if (ftruncate(g_start_fd, at) == 0) lseek(g_start_fd, at, SEEK_SET);
}

void set_cut_short_message(int fd, const std::string& message) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> hold(g_taking);
  size_t i = message_of(fd);
  if (i == kMessages && !message.empty()) {
    i = 0;
    while (i < kMessages && g_message_used[i]) ++i;
  }
  if (i == kMessages) return;
  g_message_used[i] = 0;
  if (message.empty()) return;
  size_t size = message.size() < sizeof g_message[i] ? message.size()
                                                     : sizeof g_message[i];
  std::memcpy(g_message[i], message.data(), size);
  g_message_size[i] = static_cast<sig_atomic_t>(size);
  g_message_fd[i] = fd;
  g_message_used[i] = 1;
}

void remove_temporaries_on_signals() {
  // Whatever ends the run, the output's temporary file must not stay; the
  // handlers wait for each other.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  add_cleanup_signals(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    // A signal ignored by the parent (nohup) stays ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
}
