// What the fuzzers share: cutting the input into operands and two files,
// running a merge in-process, and checks that abort with a message.
//
// Input: a first line of options and operands separated by blanks, each
// read as the programs read theirs; one byte of settings; then the left
// file, a byte 0xFE, and the right file.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "keyed/keyed_lines.h"
#include "keyed/operands.h"
#include "tests/model.h"
#include "tests/support.h"

#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace fuzz {

struct Input {
  std::vector<std::string> operands;
  size_t capacity = 1, chunk = 1;
  /// Sort both files by key first (dropping lines too short for it), so
  /// that the exact model applies to most inputs.
  bool sort = false;
  std::string left, right;
  /// What the options say, read by the merges' reader.
  MergeOptions options;
  /// The same, read by the model.
  model::Options model;
};

inline Input split_input(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  Input in;
  size_t nl = all.find('\n');
  std::string_view head = all.substr(0, nl);
  std::string_view rest =
      nl == std::string_view::npos ? "" : all.substr(nl + 1);
  while (!head.empty()) {
    size_t blank = head.find(' ');
    if (blank != 0) in.operands.emplace_back(head.substr(0, blank));
    head.remove_prefix(blank == std::string_view::npos ? head.size()
                                                       : blank + 1);
  }
  unsigned settings = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);
  if (!rest.empty()) rest.remove_prefix(1);
  in.capacity = 1 + (settings & 7) * 3;
  in.chunk = 1 + ((settings >> 3) & 7) * 2;
  in.sort = (settings & 0x40) != 0;
  size_t split = rest.find('\xFE');
  in.left = std::string(rest.substr(0, split));
  if (split != std::string_view::npos)
    in.right = std::string(rest.substr(split + 1));
  return in;
}

/// Reads the options at the start of the operands, with the merges' option
/// reader and with the model, which must agree on whether they are at
/// fault (then named), where the operands begin and on the frames; the
/// operands are left. False after a fault.
inline bool read_options(Input* in, bool exclude) {
  // A program's arguments end at a NUL.
  for (std::string& word : in->operands) word.resize(std::strlen(word.c_str()));
  std::vector<std::string> words = in->operands;
  words.insert(words.begin(), "merge");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  test::Capture said;
  int first = read_merge_options(static_cast<int>(words.size()), argv.data(),
                                 exclude, &in->options, &said.reporter);
  test::Result r = said.finish(0);
  const model::Options& m = in->model =
      model::read_options(in->operands, exclude);
  FUZZ_CHECK((first < 0) == m.fault);
  FUZZ_CHECK((first < 0) == !r.err.empty());
  if (first < 0) return false;
  FUZZ_CHECK(static_cast<size_t>(first) == m.first_operand + 1);
  const MergeOptions& o = in->options;
  FUZZ_CHECK(o.frame_l.header == m.header_l && o.frame_r.header == m.header_r);
  FUZZ_CHECK(o.frame_l.trailer == m.trailer_l &&
             o.frame_r.trailer == m.trailer_r);
  FUZZ_CHECK(o.counts == m.counts && o.exit_code == m.exit_code);
  FUZZ_CHECK(o.sort == m.sort && o.sort_budget == m.sort_budget);
  FUZZ_CHECK(m.sort_folder == (o.sort_folder ? o.sort_folder : ""));
  size_t files = 0;
  for (size_t i = 0; i < kClassCount; ++i) {
    if (o.class_options[i] == nullptr) continue;
    auto named = m.class_files.find(o.class_options[i] + 2);
    FUZZ_CHECK(named != m.class_files.end() &&
               named->second == o.class_files[i]);
    ++files;
  }
  FUZZ_CHECK(files == m.class_files.size());
  in->operands.erase(in->operands.begin(),
                     in->operands.begin() + static_cast<long>(first - 1));
  return true;
}

/// The model's order messages of an input with |header_l| and |header_r|
/// header lines, which line numbers count.
inline std::vector<std::string> past_headers(std::vector<std::string> faults,
                                             uint64_t header_l,
                                             uint64_t header_r) {
  for (std::string& fault : faults) {
    if (model::is_difference_note(fault)) continue;
    size_t colon = fault.find(':', 2);
    uint64_t line = std::strtoull(fault.c_str() + 2, nullptr, 10);
    line += fault[0] == 'l' ? header_l : header_r;
    fault = fault.substr(0, 2) + std::to_string(line) + fault.substr(colon);
  }
  return faults;
}

/// Operand |i| read as the programs read it ("0" when missing), checked
/// against strtol clamped to 32 bits.
inline int32_t operand(const Input& in, size_t i) {
  const char* text = i < in.operands.size() ? in.operands[i].c_str() : "0";
  int32_t value = parse_number(text);
  long wide = std::strtol(text, nullptr, 10);
  long clamped = wide < INT32_MIN   ? INT32_MIN
                 : wide > INT32_MAX ? INT32_MAX
                                    : wide;
  FUZZ_CHECK(value == clamped);
  return value;
}

/// Lines of |bytes| that have a key, in key order (unique keys when
/// |unique|), written back so they read the same.
inline std::string sorted_file(const std::string& bytes,
                               const std::vector<int32_t>& starts,
                               const std::vector<int32_t>& lengths,
                               bool unique) {
  std::vector<std::pair<model::Key, std::string>> keyed;
  for (std::string& line : model::read_lines(bytes)) {
    if (auto key = model::cut_key(line, starts, lengths)) {
      keyed.emplace_back(std::move(*key), std::move(line));
    }
  }
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (unique && i > 0 && keyed[i].first == keyed[i - 1].first) continue;
    const std::string& line = keyed[i].second;
    // A CR at the end of a line is data only when CR LF follows it.
    out += line + (!line.empty() && line.back() == '\r' ? "\r\n" : "\n");
  }
  return out;
}

using Run = test::Result;

/// Runs |merge| on two in-memory files, read |chunk| bytes at a time into
/// buffers that start at |capacity| bytes, each framed as the options say;
/// status -1 where a file has fewer lines than its frame.
template <typename Merge>
Run run_merge(const Input& in, size_t capacity, size_t chunk, Merge merge,
              size_t keep_l, size_t keep_r) {
  test::Capture c;
  MemoryInput in_l{in.left.data(), in.left.size(), 0, chunk};
  MemoryInput in_r{in.right.data(), in.right.size(), 0, chunk};
  LineSource l, r;
  line_source_start(&l, "l", memory_reader(&in_l), capacity, keep_l, &c.out);
  line_source_start(&r, "r", memory_reader(&in_r), capacity, keep_r, &c.out);
  int status = -1;
  if (line_source_frame(&l, in.options.frame_l) &&
      line_source_frame(&r, in.options.frame_r)) {
    status = merge(&l, &r, &c.out, &c.reporter);
  }
  line_source_close(&l);
  line_source_close(&r);
  return c.finish(status);
}

/// Runs |merge| with the input's small buffers and reads, then again in one
/// piece into a buffer that never has to grow: the result must not depend
/// on how the input arrives. Returns the first run.
template <typename Merge>
Run run_merge_both_ways(const Input& in, Merge merge, size_t keep_l,
                        size_t keep_r) {
  Run small = run_merge(in, in.capacity, in.chunk, merge, keep_l, keep_r);
  Run large = run_merge(in, 4096, in.left.size() + in.right.size() + 1, merge,
                        keep_l, keep_r);
  FUZZ_CHECK(small.status == 0 || small.status == 2 || small.status == -1);
  FUZZ_CHECK(small.status == large.status && small.out == large.out);
  return small;
}

}  // namespace fuzz
