// What the end-to-end tests share: how to start each built program (the
// options of the test runner), running it on files, on a terminal or with
// a locale, feeding it through a FIFO, the inputs most tables start from,
// and comparing what it printed with a table of cases.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace end_to_end {

/// How to start each program, split at blanks ("wine sidecmp.exe").
extern std::vector<std::string> g_sidecmp, g_sidepick, g_sidesort;
/// The line end the programs write.
extern std::string g_line_end;
/// The programs are Windows builds, run under Wine.
extern bool g_windows;

/// The processors this process may run on, as the programs count them.
std::vector<int> processors();

/// |text| with each '\n' made the programs' line end.
std::string with_line_ends(const std::string& text);

/// The program by name, as the options give it, with |args| after it.
std::vector<std::string> command(const std::string& program,
                                 const std::vector<std::string>& args);

test::Launch launch(const char* stdout_path, bool close_stdout, int stdout_fd,
                    unsigned deadline = test::Launch().deadline);

pid_t start(const std::string& program, const std::vector<std::string>& args,
            const test::TempDir& dir, const char* stdout_path = nullptr,
            bool close_stdout = false, int stdout_fd = -1,
            unsigned deadline = test::Launch().deadline);

test::Result run(const std::string& program,
                 const std::vector<std::string>& args, const test::TempDir& dir,
                 const char* stdout_path = nullptr, bool close_stdout = false,
                 int stdout_fd = -1);

struct Case {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;
  std::string out;
  int status;
  /// Standard error, line by line without line ends: all of it, in order.
  std::vector<std::string> err;
};

/// Runs each case in a folder of its own holding its files; checks
/// standard output byte for byte, the status and standard error.
void run_cases(const std::vector<Case>& cases);

/// sidecmp's inputs, fields (0, 3) and (4, 2), and all it prints of them.
inline const std::pair<std::string, std::string> kLeft = {
    "l.txt", "001 AA x\n002 BB y\n004 DD z\n"};
inline const std::pair<std::string, std::string> kRight = {
    "r.txt", "001 AA x\n002 BB q\n003 CC w\n"};
inline const std::string kAll =
    "001 AA x = 001 AA x\n002 BB y | 002 BB q\n > 003 CC w\n004 DD z < \n";

/// sidepick's inputs, fields: left start 0, right start 2, length 3; and
/// its operands for them with |mode|.
inline const std::pair<std::string, std::string> kPickLeft = {
    "l.txt", "001 x\n003 y\n003 z\n"};
inline const std::pair<std::string, std::string> kPickRight = {
    "r.txt", "a 001\nb 002\nc 003\nd 003\ne 004\n"};
std::vector<std::string> pick(const char* mode);

/// The line that follows an order message: the sidesort command for the
/// key fields |keys| ("0 3") that sorts |file| (a name no shell quotes on
/// Linux) in place.
std::string sort_hint(const std::string& program, const std::string& keys,
                      const std::string& file);
/// The line that follows a duplicate key message.
std::string unique_keys(const std::string& program);

/// The Shift_JIS help text of |program|, as tests/data keeps it; |asked|
/// (--help) with the options after it.
std::string help_text(const char* program, bool asked = false);
/// The same text in UTF-8, as a person reads it on a UTF-8 terminal.
std::string help_text_utf8(const char* program, bool asked = false);

using test::to_shift_jis;

/// Runs |program| with all three standard streams on a pseudo-terminal
/// (raw, so no CR is added before a line feed; 200 columns, so nothing
/// wraps) and LC_ALL set to |locale|. Returns what came through the
/// terminal as out.
test::Result run_on_terminal(const std::string& program,
                             const std::vector<std::string>& args,
                             const std::string& locale,
                             const test::TempDir& dir);

/// The same with only standard error on the terminal: standard output
/// goes to a file, caught as out, and what came through the terminal is
/// err.
test::Result run_with_stderr_on_terminal(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& locale,
                                         const test::TempDir& dir);
/// The same for the command |words|.
test::Result run_with_stderr_on_terminal(const std::vector<std::string>& words,
                                         const std::string& locale,
                                         const test::TempDir& dir);

/// |text| without the cursor controls Wine's console writes around each
/// write.
std::string without_terminal_controls(const std::string& text);

/// Writes all of |data| to |fd|; false when a write fails.
bool write_all(int fd, const std::string& data);

/// Opens the FIFO at |path| for writing once a program has opened it for
/// reading; -1 if none does in time.
int open_fifo_writer(const std::string& path);

/// Runs |program| with the locale variables the test has set.
test::Result run_in_locale(const std::string& program,
                           const std::vector<std::string>& args,
                           const test::TempDir& dir);

/// Sets the locale variables the programs read (LC_ALL, LC_MESSAGES,
/// LC_CTYPE, LANG) for the programs started in its scope, and restores
/// them at its end. An empty value unsets one.
class ScopedLocale {
 public:
  ScopedLocale(const char* lc_all, const char* lc_messages,
               const char* lc_ctype, const char* lang);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace end_to_end
