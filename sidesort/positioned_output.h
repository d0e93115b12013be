// One file written by several threads at once, each its own part at its
// own offset: where a sorted chunk or the merge in parts goes when the
// output takes writes at an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keyed/output.h"

/// Where one thread writes its part of the output: at its own offset.
struct PositionedFile {
  int fd = -1;
  int64_t offset = 0;
};

/// An output per part, part p writing |fd| from offsets[p] on.
struct PositionedOutputs {
  std::vector<PositionedFile> files;
  std::vector<Output> outs;
  /// Where each part is to end.
  std::vector<int64_t> ends;
};

/// Opens the outputs of |parts| parts, part p writing from offsets[p] up to
/// offsets[p + 1]. Throws std::bad_alloc where one cannot be had, the
/// others closed.
void open_positioned(PositionedOutputs* p, int fd,
                     const std::vector<int64_t>& offsets, size_t parts);

/// Closes every part's output; the first that failed marks |out| failed
/// with its error, where |out| has not failed already. Where a part did
/// not write all of its bytes, the file is cut where the first such part
/// stopped, and its offset left there: a clean beginning of the output,
/// with no gap.
void close_positioned(PositionedOutputs* p, Output* out);

/// Moves the offset of |fd| to |end|, where a sequential writer would have
/// left it, for whatever writes after us, unless the file was cut before
/// it; a failure marks |out|.
void seek_past_parts(int fd, int64_t end, Output* out);
