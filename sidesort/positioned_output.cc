#include "positioned_output.h"

#include <errno.h>

#include <new>

#include "keyed/byte_io.h"
#include "keyed/platform.h"

namespace {

bool write_positioned(void* context, const char* data, size_t size) {
  PositionedFile* f = static_cast<PositionedFile*>(context);
  if (!platform_write_all_at(f->fd, data, size, f->offset)) return false;
  f->offset += static_cast<int64_t>(size);
  return true;
}

/// Where the parts that were written whole, from the first on, end: the
/// output's end where all were.
int64_t written_prefix(const PositionedOutputs& p) {
  for (size_t t = 0; t < p.files.size(); ++t) {
    if (p.files[t].offset != p.ends[t]) return p.files[t].offset;
  }
  return p.ends.empty() ? -1 : p.ends.back();
}

}  // namespace

void open_positioned(PositionedOutputs* p, int fd,
                     const std::vector<int64_t>& offsets, size_t parts) {
  p->files.assign(parts, PositionedFile());
  p->ends.assign(offsets.begin() + 1,
                 offsets.begin() + 1 + static_cast<ptrdiff_t>(parts));
  p->outs = std::vector<Output>(parts);
  for (size_t t = 0; t < parts; ++t) {
    p->files[t].fd = fd;
    p->files[t].offset = offsets[t];
    if (!output_open(&p->outs[t], Sink{write_positioned, &p->files[t]},
                     false)) {
      for (size_t q = 0; q < t; ++q) output_close(&p->outs[q]);
      throw std::bad_alloc();
    }
  }
}

void close_positioned(PositionedOutputs* p, Output* out) {
  for (Output& part : p->outs) {
    if (!output_close(&part) && !out->failed) {
      out->failed = true;
      out->error = part.error;
    }
  }
  if (p->files.empty()) return;
  // A part that stopped short (a full disk, a run that read back wrong)
  // leaves a gap the parts after it wrote beyond, which would read as NUL
  // bytes: the file keeps only what runs whole from the start.
  int64_t prefix = written_prefix(*p);
  if (prefix == p->ends.back()) return;
  int fd = p->files[0].fd;
  if ((!platform_truncate(fd, prefix) || !platform_seek(fd, prefix)) &&
      !out->failed) {
    out->failed = true;
    out->error = errno;
  }
}

void seek_past_parts(int fd, int64_t end, Output* out) {
  // Not past a file cut back to what was written whole.
  int64_t size = platform_regular_file_size(fd);
  if (size >= 0 && size < end) return;
  if (!platform_seek(fd, end) && !out->failed) {
    out->failed = true;
    out->error = errno;
  }
}
