// sidesort's merge of runs on arbitrary bytes: the runs, each first put in
// key order (lines too short for the key dropped), read in small pieces
// into small buffers that must grow, and merged; against a stable sort of
// all their lines, run by run, in an order written out from its rules.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "sidesort/internals.h"
#include "tests/order_model.h"

namespace {

using order_model::Field;
using order_model::Line;

// The lines of a run, each with its line end: a line without one (at the
// end of the bytes) is dropped, as is a line too short for the key.
std::vector<Line> run_lines(const std::string& bytes,
                            const std::vector<Field>& fields) {
  std::vector<Line> kept;
  for (Line& line : order_model::split_lines(bytes)) {
    if (line.end.empty() ||
        !order_model::cut_key(line.content, fields, &line.key)) {
      continue;
    }
    kept.push_back(std::move(line));
  }
  return kept;
}

void order(std::vector<Line>* lines, const std::vector<Field>& fields) {
  bool cut = order_model::sort_lines(lines, fields);
  FUZZ_CHECK(cut);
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
  std::vector<Field> model_fields;
  for (size_t i = 0; i < starts.size(); ++i) {
    model_fields.push_back({starts[i], lengths[i]});
  }
  size_t buffer = 1 + data[2] % 64;
  size_t chunk = 1 + data[3] % 16;
  std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::vector<std::string> runs;
  std::vector<Line> all;
  size_t at = 0;
  for (;;) {
    size_t cut = bytes.find('\xFE', at);
    std::string part = bytes.substr(
        at, cut == std::string::npos ? std::string::npos : cut - at);
    std::vector<Line> lines = run_lines(part, model_fields);
    order(&lines, model_fields);
    std::string run;
    for (Line& line : lines) {
      run += line.content + line.end;
      all.push_back(std::move(line));
    }
    runs.push_back(run);
    if (cut == std::string::npos) break;
    at = cut + 1;
  }
  order(&all, model_fields);
  std::string expected;
  for (const Line& line : all) expected += line.content + line.end;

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
