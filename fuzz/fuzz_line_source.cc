// The line reader on arbitrary bytes, read in small pieces into a small
// buffer that must grow, against the model's reading of the same bytes.
#include <cstdint>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t capacity = 1 + data[0] % 64;
  size_t chunk = 1 + data[1] % 64;
  std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string> expected = model::read_lines(bytes);
  MemoryInput input{bytes.data(), bytes.size(), 0, chunk};
  LineSource s;
  line_source_start(&s, "fuzz", memory_reader(&input), capacity, SIZE_MAX,
                    nullptr);
  std::string_view line;
  size_t count = 0;
  while (read_line(&s, &line)) {
    FUZZ_CHECK(count < expected.size());
    FUZZ_CHECK(line == expected[count]);
    // The merges recut the previous line's key from the buffer.
    if (count > 0) FUZZ_CHECK(previous_line(&s) == expected[count - 1]);
    ++count;
    FUZZ_CHECK(s.line_number == count);
  }
  FUZZ_CHECK(count == expected.size());
  FUZZ_CHECK(s.eof && s.fail && !s.bad);
  FUZZ_CHECK(!read_line(&s, &line));
  line_source_close(&s);
  return 0;
}
