#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // Where the runner catches the output streams.
      if (name == "." || name == ".." || name.rfind(".std", 0) == 0) continue;
      names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
  // literal.
  char pattern[] = "/tmp/keyed_testXXXXXX";
  path = mkdtemp(pattern);
}

TempDir::~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }

pid_t start(const std::vector<std::string>& command, const TempDir& dir,
            const Launch& how) {
  // execvp takes non-const char pointers, so argv points into this copy, which must not change
  // once the pointers are taken.
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string out_path = dir / ".stdout", err_path = dir / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = how.stdout_fd >= 0
                  ? how.stdout_fd
                  : open(how.stdout_path ? how.stdout_path : out_path.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (how.close_stdout) close(1);
    // A UTF-8 locale, as most systems have now: what goes to a file must not
    // change with it, and Wine reads the operands' bytes by it.
    if (!how.keep_locale) setenv("LC_ALL", "C.UTF-8", 1);
    // An ignored signal stays ignored across exec, as do the signal mask, the limits and the alarm
    // set below.
    signal(SIGPIPE, SIG_IGN);
    if (how.block_sigpipe) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    if (how.file_size_limit != 0) {
      rlimit limit = {how.file_size_limit, how.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (how.memory_kib > 0) {
      // KiB to bytes: 1024 becomes 1048576.
      rlim_t bytes = static_cast<rlim_t>(how.memory_kib) << 10;
      rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    alarm(how.deadline);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  return pid;
}

Result finish(pid_t pid, const TempDir& dir, bool read_stdout) {
  Result r;
  int wstatus = 0;
  struct rusage usage = {};
  if (wait4(pid, &wstatus, 0, &usage) == pid) r.peak_kib = usage.ru_maxrss;
  // A child killed by SIGALRM (14) at its deadline gives 142.
  r.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (read_stdout) r.out = read_file(dir / ".stdout");
  r.err = read_file(dir / ".stderr");
  return r;
}

bool wine_did_not_start(const std::vector<std::string>& command,
                        const Result& r, const std::string& said) {
  // Wine 8 without its preloader now and then finds the page of the shared
  // user data taken when it sets a process up, and exits with status 1
  // before the program's first instruction; its error channel for virtual
  // memory (WINEDEBUG=err+virtual) says so, and nothing else does.
  static const char kSign[] =
      "err:virtual:virtual_alloc_first_teb wine: failed to map the shared "
      "user data";
  bool wine =
      std::any_of(command.begin(), command.end(), [](const std::string& w) {
        return w == "wine" ||
               (w.size() > 5 && w.compare(w.size() - 5, 5, "/wine") == 0);
      });
  if (!wine || r.status != 1 || said.rfind(kSign, 0) != 0) return false;
  std::string words;
  for (const std::string& w : command) words += " " + w;
  std::fprintf(stderr, "note: Wine did not start%s (%s); running it again\n",
               words.c_str(), said.substr(0, said.find('\n')).c_str());
  return true;
}

Result run(const std::vector<std::string>& command, const TempDir& dir,
           const Launch& how) {
  bool read_stdout = !how.stdout_path && how.stdout_fd < 0;
  Result r = finish(start(command, dir, how), dir, read_stdout);
  // Its own start failed before the program ran: nothing was read, written
  // or said, so a second run is the run the test meant.
  if (wine_did_not_start(command, r, r.err)) {
    r = finish(start(command, dir, how), dir, read_stdout);
  }
  return r;
}

std::string to_shift_jis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no CP932 converter)";
  std::string in = utf8, out(utf8.size() * 2 + 1, '\0');
  char* from = &in[0];
  char* to = &out[0];
  size_t left = in.size(), room = out.size();
  size_t done = iconv(cd, &from, &left, &to, &room);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "(not convertible)";
  // iconv lowers room by the bytes it writes. A three-byte kana gives 7 bytes of room; 2 are
  // written, 5 remain, so the result is cut to 2.
  out.resize(out.size() - room);
  return out;
}

}  // namespace test
