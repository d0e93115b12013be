/*
 * Sets up a line source over an already open input.
 */
#include "merge_input.h"

#include "line_source.h"

bool line_source_start_input(LineSource* s, const InputFile& in, int64_t offset,
                             Output* flush) {
  bool ok = line_source_start(s, in.path, Reader(), kLineSourceCapacity,
                              in.keep_previous, flush);
  // Must come second: line_source_start resets the whole source, reader included.
  line_source_read_from(s, in.fd, in.size >= 0, offset);
  return ok;
}
