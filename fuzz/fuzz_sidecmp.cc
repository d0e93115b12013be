// The merge of sidecmp on arbitrary options, operands and files. The
// options must read as the model reads them. The result must not depend on
// how the files are read, and must be the model's plain two-way merge of
// the lines between header and trailer, with the ranges left out as the
// model leaves them: stopped by a line without a key where one is needed,
// status 2 exactly then or when a file is out of order or repeats a key,
// the first fault of each file named. When every line has a key and all
// is in order, it must also be the set model's.
#include <cstdint>

#include "fuzz_common.h"
#include "sidecmp/merge_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in = fuzz::split_input(data, size);
  if (!fuzz::read_options(&in, true)) return 0;
  size_t count = in.operands.size();
  size_t n = count / 2 < 1 ? 1 : count / 2 > 3 ? 3 : count / 2;
  std::vector<int32_t> starts, lengths;
  for (size_t i = 0; i < n; ++i) {
    starts.push_back(fuzz::operand(in, 2 * i));
    lengths.push_back(fuzz::operand(in, 2 * i + 1));
  }
  int32_t mode = count % 2 == 1 ? fuzz::operand(in, count - 1) : -1;
  if (in.sort) {
    in.left = fuzz::sorted_file(in.left, starts, lengths, true);
    in.right = fuzz::sorted_file(in.right, starts, lengths, true);
  }
  KeyFields fields(starts, lengths);
  auto merge = [&](LineSource* l, LineSource* r, Output* out,
                   const Reporter* rep) {
    return merge_compare_sources(l, r, fields, compare_mode(mode), out, rep,
                                 nullptr, in.options.left_out);
  };
  fuzz::Run small = fuzz::run_merge_both_ways(in, merge, key_extent(fields),
                                              key_extent(fields));

  const model::Options& o = in.model;
  auto data_l = model::data_lines(in.left, o.header_l, o.trailer_l);
  auto data_r = model::data_lines(in.right, o.header_r, o.trailer_r);
  FUZZ_CHECK((small.status == -1) == (!data_l || !data_r));
  if (small.status == -1) return 0;
  const std::vector<std::string>& left = *data_l;
  const std::vector<std::string>& right = *data_r;
  model::Outcome expected = model::sidecmp_merge(
      left, model::cut_each(left, starts, lengths), right,
      model::cut_each(right, starts, lengths), mode, o.left_out);
  FUZZ_CHECK(small.status == expected.status && small.out == expected.out);
  auto keys_l = model::cut_keys(left, starts, lengths);
  auto keys_r = model::cut_keys(right, starts, lengths);
  // A line too short for its key adds its own message after these.
  std::string faults;
  for (const std::string& fault :
       fuzz::past_headers(expected.faults, o.header_l, o.header_r)) {
    faults += "merge: " + fault + "\n";
  }
  int hints = 0;
  std::string err = model::without_sort_hint(small.err, &hints);
  FUZZ_CHECK(hints == model::fault_count(expected.faults));
  FUZZ_CHECK(err.compare(0, faults.size(), faults) == 0);
  if (keys_l && keys_r) FUZZ_CHECK(err == faults);
  if (keys_l && keys_r && small.status == 0) {
    FUZZ_CHECK(small.out ==
               model::sidecmp(left, *keys_l, right, *keys_r, mode, o.left_out));
  }
  return 0;
}
