// sidesort on arbitrary bytes as a file: a key of one or two fields, a
// header and a trailer of up to three lines each, a budget from the
// smallest (runs of a line or two, merged in levels) to ample, one to three
// threads, the sort or its check. The lines between header and trailer
// must come out in the order model's order, the frame byte for byte
// around them; the check must say whether they are in it.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "sidesort/sort.h"
#include "tests/order_model.h"

namespace {

using order_model::Line;

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

std::string read_file(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    bytes.append(buf, n);
  }
  std::fclose(f);
  return bytes;
}

std::string bytes_of(const std::vector<Line>& lines, size_t begin, size_t end) {
  std::string bytes;
  for (size_t i = begin; i < end; ++i) {
    bytes += lines[i].content + lines[i].end;
  }
  return bytes;
}

// Whether the keys of |data| ascend, equal keys allowed; false also where
// a key cannot be cut (|cut| then false).
bool in_order(const std::string& data,
              const std::vector<order_model::Field>& fields, bool* cut) {
  std::vector<Line> lines = order_model::split_lines(data);
  *cut = true;
  for (Line& line : lines) {
    *cut = *cut && order_model::cut_key(line.content, fields, &line.key);
  }
  if (!*cut) return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (order_model::compare_key(lines[i].key, lines[i - 1].key) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static std::string dir;
  if (dir.empty()) {
    char name[] = "/tmp/fuzz_sidesortXXXXXX";
    FUZZ_CHECK(mkdtemp(name) != nullptr);
    dir = name;
  }
  std::vector<int32_t> starts = {data[0] % 4};
  std::vector<int32_t> lengths = {data[0] / 4 % 5 == 4 ? -1
                                                       : 1 + data[0] / 4 % 5};
  if (data[0] & 0x80) {
    starts.push_back(data[1] / 64 % 3);
    lengths.push_back(1 + data[1] / 16 % 3);
  }
  std::vector<order_model::Field> fields;
  for (size_t i = 0; i < starts.size(); ++i) {
    fields.push_back({starts[i], lengths[i]});
  }
  static const uint64_t kBudgets[] = {1, 300, 2000, uint64_t{1} << 30};
  SortJob job;
  job.fields = KeyFields(starts, lengths);
  job.header = data[1] % 4;
  job.trailer = data[1] / 4 % 4;
  job.budget = kBudgets[data[2] % 4];
  job.threads = 1 + data[2] / 4 % 3;
  job.check = (data[2] & 0x80) != 0;
  job.temp_folder = dir;
  std::string in_path = dir + "/in", out_path = dir + "/out";
  std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  write_file(in_path, bytes);
  std::remove(out_path.c_str());
  job.input = in_path.c_str();
  if (!job.check) job.output = out_path.c_str();
  test::Capture said;
  test::Result r = said.finish(sort_file(job, &said.out, &said.reporter));

  FUZZ_CHECK((r.status == 0 || r.status == 2 || (job.check && r.status == 1)));
  FUZZ_CHECK(r.status == 0 || !r.err.empty());
  // Bytes after a 0x1A would be lost: a fault, though the check may name
  // a fault of order first.
  size_t end_byte = bytes.find('\x1A');
  if (end_byte != std::string::npos && end_byte + 1 < bytes.size()) {
    FUZZ_CHECK(r.status != 0);
    return 0;
  }
  std::vector<Line> lines = order_model::split_lines(bytes);
  size_t frame = job.header + job.trailer;
  if (lines.size() < frame) {
    FUZZ_CHECK(r.status == 2);
    return 0;
  }
  std::string head = bytes_of(lines, 0, job.header);
  std::string middle = bytes_of(lines, job.header, lines.size() - job.trailer);
  std::string tail = bytes_of(lines, lines.size() - job.trailer, lines.size());
  if (job.check) {
    bool cut = false;
    bool ordered = in_order(middle, fields, &cut);
    if (cut) FUZZ_CHECK(r.status == (ordered ? 0 : 1));
    return 0;
  }
  std::string sorted;
  if (!order_model::sort_file(middle, fields, &sorted)) {
    FUZZ_CHECK(r.status == 2);
    return 0;
  }
  FUZZ_CHECK(r.status == 0);
  FUZZ_CHECK(read_file(out_path) == head + sorted + tail);
  return 0;
}
