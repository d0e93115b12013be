// The parallel path against the one-pass merge on arbitrary options,
// operands and files, both programs: the same output, messages and status,
// with key ranges of a few bytes so that every input is cut into many. And
// --sort with every line classed by key, however many are printed, against
// --sort that sorts every line first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_common.h"
#include "keyed/merge_job.h"
#include "sidecmp/merge_compare.h"
#include "sidepick/merge_select.h"
#include "sidesort/sorted_merge.h"

namespace {

// Cuts the fuzz input into a program choice, key fields, a mode and two files, then runs the same
// merge job twice over temporary copies of those files. The first run has no parallel settings and
// serves as the reference; the second uses two threads and tiny ranges. Status, output and
// messages must all match, or the process aborts.
std::string write_temp(const std::string& bytes) {
  char path[] = "/tmp/fuzz_parallelXXXXXX";
  int fd = mkstemp(path);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) ==
             static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in = fuzz::split_input(data, size);
  // The first word picks the program; then its options and operands.
  bool pick = !in.operands.empty() && in.operands[0][0] == 'p';
  if (!in.operands.empty()) in.operands.erase(in.operands.begin());
  if (!fuzz::read_options(&in, !pick)) return 0;
  const size_t first = 0;
  size_t count = in.operands.size();
  size_t n = pick ? (count < 4             ? 1
                     : (count - 1) / 3 > 3 ? 3
                                           : (count - 1) / 3)
                  : (count / 2 < 1   ? 1
                     : count / 2 > 3 ? 3
                                     : count / 2);
  std::vector<int32_t> starts_l, lengths, starts_r;
  for (size_t i = 0; i < n; ++i) {
    starts_l.push_back(fuzz::operand(in, first + 2 * i));
    lengths.push_back(fuzz::operand(in, first + 2 * i + 1));
    starts_r.push_back(pick ? fuzz::operand(in, first + 2 * n + i)
                            : starts_l.back());
  }
  int32_t mode = pick             ? fuzz::operand(in, first + 3 * n)
                 : count % 2 == 1 ? fuzz::operand(in, first + count - 1)
                                  : -1;
  if (in.sort) {
    in.left = fuzz::sorted_file(in.left, starts_l, lengths, !pick);
    in.right = fuzz::sorted_file(in.right, starts_r, lengths, !pick);
  }
  KeyFields fields_l(starts_l, lengths), fields_r(starts_r, lengths);
  MergeJob job = pick ? merge_select_job(fields_l, fields_r, select_mode(mode))
                      : merge_compare_job(fields_l, compare_mode(mode),
                                          in.options.left_out);
  job.frame_l = in.options.frame_l;
  job.frame_r = in.options.frame_r;
  std::string path_l = write_temp(in.left), path_r = write_temp(in.right);
  test::Result one_pass = test::run_files(job, path_l, path_r);
  ParallelSettings settings;
  settings.threads = 2;
  settings.range_bytes = 1 + static_cast<int64_t>(in.chunk % 16);
  settings.min_bytes = 0;
  test::Result parallel = test::run_files(job, path_l, path_r, &settings);
  FUZZ_CHECK(parallel.status == one_pass.status);
  FUZZ_CHECK(parallel.out == one_pass.out);
  FUZZ_CHECK(parallel.err == one_pass.err);
  job.merge_opened = merge_sorted_inputs;
  job.join.printed_share = 1;
  test::Result classed = test::run_files(job, path_l, path_r);
  job.join.kind = JoinKind::kNone;
  test::Result sorted = test::run_files(job, path_l, path_r);
  std::remove(path_l.c_str());
  std::remove(path_r.c_str());
  FUZZ_CHECK(classed.status == sorted.status);
  FUZZ_CHECK(classed.out == sorted.out);
  FUZZ_CHECK(classed.err == sorted.err);
  return 0;
}
