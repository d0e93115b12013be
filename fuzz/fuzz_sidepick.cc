// The merge of sidepick on arbitrary options, operands and files. The
// options must read as the model reads them. Whatever the input, the result
// must not depend on how the files are read. Where all lines between
// header and trailer have a key it must be the model's merge of them,
// sorted or not: output, status and the first fault of each file named; on
// sorted files also the set model's.
#include <cstdint>

#include "fuzz_common.h"
#include "sidepick/merge_select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in = fuzz::split_input(data, size);
  if (!fuzz::read_options(&in, false)) return 0;
  size_t count = in.operands.size();
  size_t n = count < 4 ? 1 : (count - 1) / 3 > 3 ? 3 : (count - 1) / 3;
  std::vector<int32_t> starts_l, lengths, starts_r;
  for (size_t i = 0; i < n; ++i) {
    starts_l.push_back(fuzz::operand(in, 2 * i));
    lengths.push_back(fuzz::operand(in, 2 * i + 1));
    starts_r.push_back(fuzz::operand(in, 2 * n + i));
  }
  int32_t mode = fuzz::operand(in, 3 * n);
  if (in.sort) {
    in.left = fuzz::sorted_file(in.left, starts_l, lengths, false);
    in.right = fuzz::sorted_file(in.right, starts_r, lengths, false);
  }
  KeyFields fields_l(starts_l, lengths), fields_r(starts_r, lengths);
  auto merge = [&](LineSource* l, LineSource* r, Output* out,
                   const Reporter* rep) {
    return merge_select_sources(l, r, fields_l, fields_r, select_mode(mode),
                                out, rep);
  };
  fuzz::Run small = fuzz::run_merge_both_ways(in, merge, key_extent(fields_l),
                                              key_extent(fields_r));

  const model::Options& o = in.model;
  auto data_l = model::data_lines(in.left, o.header_l, o.trailer_l);
  auto data_r = model::data_lines(in.right, o.header_r, o.trailer_r);
  FUZZ_CHECK((small.status == -1) == (!data_l || !data_r));
  if (small.status == -1) return 0;
  const std::vector<std::string>& left = *data_l;
  const std::vector<std::string>& right = *data_r;
  auto keys_l = model::cut_keys(left, starts_l, lengths);
  auto keys_r = model::cut_keys(right, starts_r, lengths);
  if (!keys_l || !keys_r) return 0;
  model::Outcome expected =
      model::sidepick_merge(right, *keys_l, *keys_r, mode);
  FUZZ_CHECK(small.status == expected.status && small.out == expected.out);
  std::string faults;
  for (const std::string& fault :
       fuzz::past_headers(expected.faults, o.header_l, o.header_r)) {
    faults += "merge: " + fault + "\n";
  }
  int hints = 0;
  std::string err = model::without_sort_hint(small.err, &hints);
  FUZZ_CHECK(hints == model::fault_count(expected.faults));
  FUZZ_CHECK(err == faults);
  if (small.status == 0) {
    FUZZ_CHECK(small.out == model::sidepick(*keys_l, right, *keys_r, mode));
  }
  return 0;
}
