#include "end_to_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace end_to_end {

using test::Launch;
using test::read_file;
using test::Result;
using test::TempDir;
using test::write_file;

std::vector<std::string> g_sidecmp, g_sidepick, g_sidesort;
std::string g_line_end = "\n";
bool g_windows = false;

namespace {

// Words with a slash are made absolute: the programs run in a folder of
// their own.
std::vector<std::string> split_command(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) {
    char* absolute = word.find('/') == std::string::npos
                         ? nullptr
                         : realpath(word.c_str(), nullptr);
    words.push_back(absolute ? absolute : word);
    std::free(absolute);
  }
  return words;
}

}  // namespace

std::vector<int> processors() {
  std::vector<int> list;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) list.push_back(static_cast<int>(cpu));
    }
  }
  return list;
}

// Result lines are written with '\n' in the tables.
std::string with_line_ends(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += g_line_end;
    } else {
      out += c;
    }
  }
  return out;
}

// The program by name, as the options give it, with |args| after it.
std::vector<std::string> command(const std::string& program,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> words = program == "sidepick"   ? g_sidepick
                                   : program == "sidesort" ? g_sidesort
                                                           : g_sidecmp;
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

Launch launch(const char* stdout_path, bool close_stdout, int stdout_fd,
              unsigned deadline) {
  Launch how;
  how.stdout_path = stdout_path;
  how.close_stdout = close_stdout;
  how.stdout_fd = stdout_fd;
  how.deadline = deadline;
  return how;
}

pid_t start(const std::string& program, const std::vector<std::string>& args,
            const TempDir& dir, const char* stdout_path, bool close_stdout,
            int stdout_fd, unsigned deadline) {
  return test::start(command(program, args), dir,
                     launch(stdout_path, close_stdout, stdout_fd, deadline));
}

Result run(const std::string& program, const std::vector<std::string>& args,
           const TempDir& dir, const char* stdout_path, bool close_stdout,
           int stdout_fd) {
  return test::run(command(program, args), dir,
                   launch(stdout_path, close_stdout, stdout_fd));
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, content] : c.files) write_file(dir / name, content);
    Result r = run(c.program, c.args, dir);
    EXPECT_EQ(with_line_ends(c.out), r.out);
    EXPECT_EQ(c.status, r.status);
    std::string err;
    for (const std::string& line : c.err) err += line + "\n";
    EXPECT_EQ(with_line_ends(err), r.err);
  }
}

std::vector<std::string> pick(const char* mode) {
  return {"0", "3", "l.txt", "2", "r.txt", mode};
}

std::string help_text(const char* program, bool asked) {
  std::string data = std::string(TEST_DATA_DIR) + "/" + program;
  std::string text = read_file(data + "-help.sjis");
  return asked ? text + read_file(data + "-options.sjis") : text;
}

// The help text as a person reads it on a UTF-8 terminal.
std::string help_text_utf8(const char* program, bool asked) {
  std::string data = std::string(TEST_DATA_DIR) + "/" + program;
  std::string command = "iconv -f CP932 -t UTF-8 '" + data + "-help.sjis'";
  if (asked) command += " '" + data + "-options.sjis'";
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
      text.append(buf, n);
    }
    pclose(p);
  }
  return text;
}

namespace {

// Runs the command |words| with the standard streams on a pseudo-terminal
// (raw, so no CR is added before a line feed; 200 columns, so nothing
// wraps) and LC_ALL set to |locale|; or, with |stdout_path|, only standard
// error, standard output going to that file in |dir| and standard input
// from /dev/null. Returns what came through the terminal as out.
Result run_with_terminal_once(std::vector<std::string> words,
                              const std::string& locale, const TempDir& dir,
                              const char* stdout_path) {
  Result r;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return r;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return r;
  }
  std::string terminal = ptsname(master);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(terminal.c_str(), O_RDWR);  // the controlling terminal now
    termios mode;
    tcgetattr(fd, &mode);
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
    winsize size = {};
    size.ws_row = 50;
    size.ws_col = 200;
    ioctl(fd, TIOCSWINSZ, &size);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(dir.path.c_str()) != 0) _exit(126);
    if (stdout_path != nullptr) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
    }
    setenv("LC_ALL", locale.c_str(), 1);
    alarm(Launch().deadline);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Wine's helpers may hold the terminal a little longer than the program:
  // read until it has ended and the terminal has stayed quiet a while.
  int wstatus = 0;
  bool ended = false;
  for (int quiet = 0; quiet < 3;) {
    if (!ended && waitpid(pid, &wstatus, WNOHANG) == pid) ended = true;
    pollfd p = {master, POLLIN, 0};
    char buf[4096];
    ssize_t n = poll(&p, 1, 100) > 0 ? read(master, buf, sizeof buf) : 0;
    if (n > 0) {
      r.out.append(buf, static_cast<size_t>(n));
      quiet = 0;
    } else if (ended) {
      ++quiet;
    } else if (n < 0) {
      // Every end of the terminal is closed: the program is on its way out.
      waitpid(pid, &wstatus, 0);
      ended = true;
    }
  }
  close(master);
  r.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

// The same, once more where Wine did not start the program (what it said
// came through the terminal).
Result run_with_terminal(const std::vector<std::string>& words,
                         const std::string& locale, const TempDir& dir,
                         const char* stdout_path) {
  Result r = run_with_terminal_once(words, locale, dir, stdout_path);
  if (test::wine_did_not_start(words, r, r.out)) {
    r = run_with_terminal_once(words, locale, dir, stdout_path);
  }
  return r;
}

}  // namespace

Result run_on_terminal(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& locale, const TempDir& dir) {
  return run_with_terminal(command(program, args), locale, dir, nullptr);
}

Result run_with_stderr_on_terminal(const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::string& locale,
                                   const TempDir& dir) {
  return run_with_stderr_on_terminal(command(program, args), locale, dir);
}

Result run_with_stderr_on_terminal(const std::vector<std::string>& words,
                                   const std::string& locale,
                                   const TempDir& dir) {
  Result r = run_with_terminal(words, locale, dir, "stdout");
  r.err = std::move(r.out);
  r.out = read_file(dir / "stdout");
  return r;
}

// Wine's console shows and hides the cursor around each write.
std::string without_terminal_controls(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool write_all(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int open_fifo_writer(const std::string& path) {
  for (unsigned tries = 0; tries < Launch().deadline * 100; ++tries) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) return -1;
    usleep(10000);
  }
  return -1;
}

std::string sort_hint(const std::string& program, const std::string& keys,
                      const std::string& file) {
  std::string word = g_windows ? "\"" + file + "\"" : file;
  return program + ": to sort the file into this order: sidesort " + keys +
         " " + word + " " + word;
}

std::string unique_keys(const std::string& program) {
  return program +
         ": sidecmp needs each key once in a file; sidepick allows repeated "
         "keys";
}

Result run_in_locale(const std::string& program,
                     const std::vector<std::string>& args, const TempDir& dir) {
  Launch how;
  how.keep_locale = true;
  return test::run(command(program, args), dir, how);
}

ScopedLocale::ScopedLocale(const char* lc_all, const char* lc_messages,
                           const char* lc_ctype, const char* lang) {
  const std::pair<const char*, const char*> settings[] = {
      {"LC_ALL", lc_all},
      {"LC_MESSAGES", lc_messages},
      {"LC_CTYPE", lc_ctype},
      {"LANG", lang}};
  for (const auto& [name, value] : settings) {
    const char* was = std::getenv(name);
    saved_.push_back({name, {was != nullptr, was ? was : ""}});
    if (value[0] == '\0') {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
}

ScopedLocale::~ScopedLocale() {
  for (const auto& [name, was] : saved_) {
    if (was.first) {
      setenv(name.c_str(), was.second.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace end_to_end

using namespace end_to_end;

// Options after the test framework's own:
//   --sidecmp=COMMAND --sidepick=COMMAND  how to start each program; a
//       command may carry a prefix, split at blanks ("wine sidecmp.exe")
//   --crlf  result lines are expected to end in CR LF
//   --windows  the programs are Windows builds: as --crlf, and the Windows
//       cases run too
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* runner = std::strrchr(argv[0], '/');
  runner = runner != nullptr ? runner + 1 : argv[0];
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--sidecmp=", 0) == 0) {
      g_sidecmp = split_command(arg.substr(10));
    } else if (arg.rfind("--sidepick=", 0) == 0) {
      g_sidepick = split_command(arg.substr(11));
    } else if (arg.rfind("--sidesort=", 0) == 0) {
      g_sidesort = split_command(arg.substr(11));
    } else if (arg == "--crlf") {
      g_line_end = "\r\n";
    } else if (arg == "--windows") {
      g_windows = true;
      g_line_end = "\r\n";
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", runner, argv[i]);
      return 2;
    }
  }
  // Listing the tests, as ctest does to find them, needs no programs.
  if (!testing::GTEST_FLAG(list_tests) &&
      (g_sidecmp.empty() || g_sidepick.empty())) {
    std::fprintf(stderr, "%s: --sidecmp= and --sidepick= needed\n", runner);
    return 2;
  }
  return RUN_ALL_TESTS();
}
