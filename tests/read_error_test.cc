// A read that fails midway, after lines were printed: the merges keep what
// they printed, name the input and end with status 2. The failing input is
// a socket whose read times out, the one read error that is easy to cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "keyed/keyed_lines.h"
#include "sidecmp/merge_compare.h"
#include "sidepick/merge_select.h"

namespace {

// Standard error, sent to a file while alive.
struct CaptureStderr {
  char path[32] = "/tmp/read_error_testXXXXXX";
  int saved = dup(2);
  CaptureStderr() {
    int fd = mkstemp(path);
    dup2(fd, 2);
    close(fd);
  }
  std::string text() {
    dup2(saved, 2);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  ~CaptureStderr() {
    dup2(saved, 2);
    close(saved);
    std::remove(path);
  }
};

struct Result {
  std::string out, err;
  int status = -1;
};

// Runs a merge on |left| and |right|; the side named by |failing| is a
// socket that hands out its text and then fails to read.
Result run_with_failing_side(bool pick, bool failing_left,
                             const std::string& left,
                             const std::string& right) {
  int sv[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  timeval timeout = {0, 50000};
  setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string& failing = failing_left ? left : right;
  EXPECT_EQ(static_cast<ssize_t>(failing.size()),
            write(sv[1], failing.data(), failing.size()));
  Result result;
  Output out;
  output_open_capture(&out, &result.out);
  LineSource l, r;
  line_source_open_memory(&l, "l", left.data(), left.size(), 64, 64);
  line_source_open_memory(&r, "r", right.data(), right.size(), 64, 64);
  LineSource* socket_side = failing_left ? &l : &r;
  socket_side->fd = sv[0];
  Reporter rep;
  rep.program = "merge";
  rep.out = &out;
  const int32_t starts[] = {0}, lengths[] = {3};
  {
    CaptureStderr err;
    result.status = pick ? merge_select_sources(&l, &r, 1, starts, lengths,
                                                starts, 2, &out, &rep)
                         : merge_compare_sources(&l, &r, 1, starts, lengths,
                                                 kModeAll, &out, &rep);
    result.err = err.text();
  }
  output_close(&out);
  line_source_close(&l);
  line_source_close(&r);
  close(sv[1]);
  return result;
}

TEST(ReadError, MidwayKeepsWhatWasPrinted) {
  struct Case {
    const char* name;
    bool pick, failing_left;
    std::string left, right, out, err;
  } cases[] = {
      {"sidecmp, left", false, true, "001\n", "001\n002\n", "001 = 001\n",
       "merge: l: Resource temporarily unavailable\n"},
      {"sidecmp, right", false, false, "001\n002\n", "001\n", "001 = 001\n",
       "merge: r: Resource temporarily unavailable\n"},
      {"sidepick, left", true, true, "001\n", "001\n002\n", "001\n",
       "merge: l: Resource temporarily unavailable\n"},
      {"sidepick, right in the drain", true, false, "001\n", "001\n001\n",
       "001\n001\n", "merge: r: Resource temporarily unavailable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run_with_failing_side(c.pick, c.failing_left, c.left, c.right);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(c.err, r.err);
  }
}

}  // namespace
