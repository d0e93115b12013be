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

}  // namespace

void open_positioned(PositionedOutputs* p, int fd,
                     const std::vector<int64_t>& offsets, size_t parts) {
  p->files.assign(parts, PositionedFile());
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
}

void seek_past_parts(int fd, int64_t end, Output* out) {
  if (!platform_seek(fd, end) && !out->failed) {
    out->failed = true;
    out->error = errno;
  }
}
