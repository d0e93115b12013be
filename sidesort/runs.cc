#include "runs.h"

#include <utility>

void keep_sample(Runs* runs, RunSample sample) {
  runs->sample_bytes += sample.line.size() + sizeof sample;
  runs->samples.back().push_back(std::move(sample));
  uint64_t room = runs->budget / 16;
  if (room > (uint64_t{4} << 20)) room = uint64_t{4} << 20;
  if (runs->sample_bytes > room) runs->sampled = false;
}

size_t run_buffer_bytes(uint64_t budget, size_t runs, size_t parts) {
  size_t buffer = static_cast<size_t>(budget / (runs + 1) / parts);
  if (buffer < 64) buffer = 64;
  if (buffer > (size_t{4} << 20)) buffer = size_t{4} << 20;
  return buffer;
}
