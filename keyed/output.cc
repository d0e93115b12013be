/*
 * Gathers output in one buffer that either empties into a sink or, when keeping everything, grows
 * and is never written from here. Appends that fit are copied; the rest take the slow path, which
 * flushes or grows first. The first failure sticks in the output's state, so callers may go on
 * emitting and learn of it from a flush or the close.
 */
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

void write_out(Output* out, const char* data, size_t size) {
  if (!out->sink.write(out->sink.context, data, size)) {
    out->failed = true;
    // Read at once, before another call can change errno. Callers test failed first, so the first
    // error is the one kept.
    out->error = errno;
  }
}

// One test for room serves the whole line, the usual case.
template <size_t N>
void emit_parts(Output* out, const std::string_view (&parts)[N]) {
  size_t total = kLineEndSize;
  for (std::string_view part : parts) total += part.size();
  if (total <= out->capacity - out->size) {
    char* to = out->buf + out->size;
    for (std::string_view part : parts) {
      // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
      if (!part.empty()) std::memcpy(to, part.data(), part.size());
      to += part.size();
    }
    std::memcpy(to, kLineEnd, kLineEndSize);
    out->size += total;
    if (out->flush_each_line) output_flush(out);
    return;
  }
  for (std::string_view part : parts) output_append(out, part);
  end_line(out);
}

}  // namespace

bool output_open(Output* out, Sink sink, bool flush_each_line) {
  *out = Output();
  out->sink = sink;
  out->flush_each_line = flush_each_line;
  out->buf = static_cast<char*>(std::malloc(kOutputCapacity));
  if (out->buf == nullptr) {
    out->failed = true;
    out->error = ENOMEM;
    return false;
  }
  out->capacity = kOutputCapacity;
  return true;
}

bool output_open_keeping(Output* out, size_t capacity) {
  *out = Output();
  out->keep_all = true;
  // malloc(0) may return null, which would pass for a lack of memory.
  out->buf = static_cast<char*>(std::malloc(capacity > 0 ? capacity : 1));
  if (out->buf == nullptr) {
    out->failed = true;
    out->error = ENOMEM;
    return false;
  }
  out->capacity = capacity > 0 ? capacity : 1;
  return true;
}

bool output_flush(Output* out) {
  if (out->keep_all) return !out->failed;
  // After a failure the buffered bytes are dropped, which makes room for what is still appended.
  if (out->size == 0 || out->failed) {
    out->size = 0;
    return !out->failed;
  }
  write_out(out, out->buf, out->size);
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
  if (out->keep_all) {
    if (out->failed) return;
    size_t capacity = out->capacity * 2;
    // Doubling may not be enough: with 90 of 100 bytes used, 30 more give 200, but 150 more need
    // 240.
    if (capacity < out->size + size) capacity = out->size + size;
    // Held apart from buf, since a failed realloc leaves the old block allocated and output_close
    // must still free it.
    char* grown = static_cast<char*>(std::realloc(out->buf, capacity));
    if (grown == nullptr) {
      out->failed = true;
      out->error = ENOMEM;
      return;
    }
    out->buf = grown;
    out->capacity = capacity;
    std::memcpy(out->buf + out->size, data, size);
    out->size += size;
    return;
  }
  // What is buffered came earlier, so it must go out before this part.
  output_flush(out);
  if (size < out->capacity) {
    std::memcpy(out->buf, data, size);
    out->size = size;
    return;
  }
  // A part larger than the buffer goes out directly, without a copy.
  if (!out->failed) write_out(out, data, size);
}

void emit_line(Output* out, std::string_view a) {
  const std::string_view parts[] = {a};
  emit_parts(out, parts);
}

void emit_line(Output* out, std::string_view a, std::string_view b) {
  const std::string_view parts[] = {a, b};
  emit_parts(out, parts);
}

void emit_line(Output* out, std::string_view a, std::string_view b,
               std::string_view c) {
  const std::string_view parts[] = {a, b, c};
  emit_parts(out, parts);
}
