// A file size limit (ulimit -f) on the output: a write error with a
// message and status 2, where the signal SIGXFSZ would end the program
// without a word (status 153 in a shell).
#include <gtest/gtest.h>

#include <string>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::Launch;
using test::read_file;
using test::Result;
using test::TempDir;
using test::write_file;

TEST(FileSizeLimit, WriteErrorNotSignal) {
  if (g_windows) GTEST_SKIP() << "Windows has no file size limit";
  std::string lines;
  for (int i = 100000; i < 110000; ++i) lines += std::to_string(i) + "\n";
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"sidecmp", {"0", "6", "l.txt", "r.txt"}},
      {"sidepick", {"0", "6", "l.txt", "0", "r.txt", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    write_file(dir / "l.txt", lines);
    write_file(dir / "r.txt", lines);
    Launch how;
    std::string out = dir / "out.txt";
    how.stdout_path = out.c_str();
    how.file_size_limit = 4096;
    Result r = test::run(command(c.program, c.args), dir, how);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string(c.program) + ": write error: File too large\n",
              r.err);
    // What fitted was written.
    EXPECT_EQ(4096u, read_file(out).size());
  }
}

}  // namespace
