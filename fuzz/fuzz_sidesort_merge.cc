// sidesort's merge of runs on arbitrary bytes: the runs, each first put in
// key order (lines too short for the key dropped), read in small pieces
// into small buffers that must grow, and merged; against a stable sort of
// all their lines, run by run.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "sidesort/internals.h"

namespace {

struct RawLine {
  std::string content;
  std::string raw;
};

// Cut afresh at each use: a moved string of a few bytes moves its bytes.
std::vector<std::string_view> key_of(const RawLine& line,
                                     const KeyFields& fields) {
  std::vector<std::string_view> key(static_cast<size_t>(fields.n));
  extract_key(line.content, fields, key.data());
  return key;
}

// The line rule: a line feed ends a line, a CR before it belongs to the
// line end, 0x1A ends the input.
std::vector<RawLine> split(std::string bytes, const KeyFields& fields) {
  size_t stop = bytes.find('\x1A');
  if (stop != std::string::npos) bytes.resize(stop);
  std::vector<RawLine> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t feed = bytes.find('\n', at);
    // Every line of a run has its line end.
    if (feed == std::string::npos) break;
    RawLine line;
    line.raw = bytes.substr(at, feed + 1 - at);
    line.content = bytes.substr(at, feed - at);
    if (!line.content.empty() && line.content.back() == '\r') {
      line.content.pop_back();
    }
    at = feed + 1;
    lines.push_back(std::move(line));
  }
  std::vector<RawLine> kept;
  std::vector<std::string_view> key(static_cast<size_t>(fields.n));
  for (RawLine& line : lines) {
    if (extract_key(line.content, fields, key.data()) < 0) {
      kept.push_back(std::move(line));
    }
  }
  return kept;
}

void order(std::vector<RawLine>* lines, const KeyFields& fields) {
  std::stable_sort(lines->begin(), lines->end(),
                   [&fields](const RawLine& a, const RawLine& b) {
                     std::vector<std::string_view> x = key_of(a, fields);
                     std::vector<std::string_view> y = key_of(b, fields);
                     return compare_keys(x.data(), y.data(), fields.n) < 0;
                   });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::vector<int32_t> starts = {data[0] % 4};
  std::vector<int32_t> lengths = {data[0] / 4 % 5 == 4 ? -1
                                                       : 1 + data[0] / 4 % 5};
  if (data[1] & 0x80) {
    starts.push_back(data[1] % 3);
    lengths.push_back(1 + data[1] / 3 % 3);
  }
  KeyFields fields(starts, lengths);
  size_t buffer = 1 + data[2] % 64;
  size_t chunk = 1 + data[3] % 16;
  std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::vector<std::string> runs;
  std::vector<RawLine> all;
  size_t at = 0;
  for (;;) {
    size_t cut = bytes.find('\xFE', at);
    std::string part = bytes.substr(
        at, cut == std::string::npos ? std::string::npos : cut - at);
    std::vector<RawLine> lines = split(part, fields);
    order(&lines, fields);
    std::string run;
    for (RawLine& line : lines) {
      run += line.raw;
      all.push_back(std::move(line));
    }
    runs.push_back(run);
    if (cut == std::string::npos) break;
    at = cut + 1;
  }
  order(&all, fields);
  std::string expected;
  for (const RawLine& line : all) expected += line.raw;

  std::vector<MemoryInput> inputs(runs.size());
  std::vector<Reader> readers(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    inputs[i] = MemoryInput{runs[i].data(), runs[i].size(), 0, chunk};
    readers[i] = memory_reader(&inputs[i]);
  }
  std::string merged;
  Output out;
  output_open(&out, string_sink(&merged), false);
  MergeResult result = merge_runs(readers.data(), readers.size(), fields,
                                  buffer, &out, nullptr, nullptr);
  output_close(&out);
  FUZZ_CHECK(result == MergeResult::kDone);
  FUZZ_CHECK(merged == expected);
  return 0;
}
