// A read that fails midway, after lines were printed: the merges keep what
// they printed, name the input and end with status 2. The failing input is
// a socket whose read times out, the one read error that is easy to cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "keyed/keyed_lines.h"
#include "keyed/merge_job.h"
#include "sidecmp/merge_compare.h"
#include "sidepick/merge_select.h"
#include "support.h"

namespace {

// Runs a merge on |left| and |right|; the side named by |failing| is a
// socket that hands out its text and then fails to read.
test::Result run_with_failing_side(bool pick, bool failing_left,
                                   const std::string& left,
                                   const std::string& right) {
  int sv[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  timeval timeout = {0, 50000};
  setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string& failing = failing_left ? left : right;
  EXPECT_EQ(static_cast<ssize_t>(failing.size()),
            write(sv[1], failing.data(), failing.size()));
  const KeyFields fields({0}, {3});
  test::Result result = test::run_merge(
      left, right, 64, 64,
      [&](LineSource* l, LineSource* r, Output* out, const Reporter* rep) {
        (failing_left ? l : r)->reader = fd_reader(sv[0]);
        return pick ? merge_select_sources(l, r, fields, fields,
                                           SelectMode::kMatched, out, rep)
                    : merge_compare_sources(l, r, fields, CompareMode::kAll,
                                            out, rep);
      });
  close(sv[0]);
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
    test::Result r =
        run_with_failing_side(c.pick, c.failing_left, c.left, c.right);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(c.err, r.err);
  }
}

// A file that cannot be read, on the parallel path: the same message and
// status as the one-pass merge gives.
TEST(ReadError, ParallelPathAsOnePass) {
  test::TempDir dir;
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += std::to_string(100000 + i) + "\n";
  test::write_file(dir / "l", lines);
  test::write_file(dir / "r", lines);
  const KeyFields fields({0}, {6});
  MergeJob job;
  job.fields_l = job.fields_r = fields;
  job.merge = [&](LineSource* l, LineSource* r, Output* out,
                  const Reporter* rep, RangeMerge* range) {
    return merge_compare_sources(l, r, fields, CompareMode::kAll, out, rep,
                                 range);
  };
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    test::Capture c;
    InputFile l, r;
    ASSERT_TRUE(input_open(&l, (dir / "l").c_str(), 6, &c.reporter));
    ASSERT_TRUE(input_open(&r, (dir / "r").c_str(), 6, &c.reporter));
    // Open for writing only: a regular file, so the parallel path is taken,
    // whose every read fails.
    int write_only = open((dir / "l").c_str(), O_WRONLY);
    ASSERT_GE(write_only, 0);
    dup2(write_only, l.fd);
    close(write_only);
    l.path = "l";
    job.settings.threads = parallel ? 2 : 1;
    job.settings.range_bytes = 100;
    job.settings.min_bytes = 0;
    int status = merge_inputs(job, l, r, &c.out, &c.reporter);
    test::Result result = c.finish(status);
    input_close(&l);
    input_close(&r);
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("merge: l: Bad file descriptor\n", result.err);
  }
}

}  // namespace
