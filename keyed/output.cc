#include "output.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

constexpr size_t kOutputCapacity = 128 * 1024;

void end_line(Output* out) {
  output_append(out, std::string_view(kLineEnd, kLineEndSize));
  if (out->flush_each_line) output_flush(out);
}

}  // namespace

void output_open(Output* out, int fd) {
  *out = Output();
  out->fd = fd;
  out->buf = static_cast<char*>(std::malloc(kOutputCapacity));
  if (out->buf == nullptr) std::abort();
  out->capacity = kOutputCapacity;
  out->flush_each_line = platform_is_terminal(fd);
}

void output_open_capture(Output* out, std::string* capture) {
  output_open(out, -1);
  out->flush_each_line = false;
  out->capture = capture;
}

bool output_flush(Output* out) {
  if (out->size == 0 || out->failed) {
    out->size = 0;
    return !out->failed;
  }
  if (out->capture != nullptr) {
    out->capture->append(out->buf, out->size);
  } else if (!platform_write_all(out->fd, out->buf, out->size)) {
    out->failed = true;
    out->error = errno;
  }
  out->size = 0;
  return !out->failed;
}

bool output_close(Output* out) {
  bool ok = output_flush(out);
  std::free(out->buf);
  out->buf = nullptr;
  out->capacity = 0;
  return ok;
}

void output_append_slow(Output* out, const char* data, size_t size) {
  output_flush(out);
  if (size < out->capacity) {
    std::memcpy(out->buf, data, size);
    out->size = size;
    return;
  }
  // A part larger than the buffer goes out directly, without a copy.
  if (out->failed) return;
  if (out->capture != nullptr) {
    out->capture->append(data, size);
  } else if (!platform_write_all(out->fd, data, size)) {
    out->failed = true;
    out->error = errno;
  }
}

void emit_line(Output* out, std::string_view a) {
  output_append(out, a);
  end_line(out);
}

void emit_line(Output* out, std::string_view a, std::string_view b) {
  output_append(out, a);
  output_append(out, b);
  end_line(out);
}

void emit_line(Output* out, std::string_view a, std::string_view b,
               std::string_view c) {
  output_append(out, a);
  output_append(out, b);
  output_append(out, c);
  end_line(out);
}
