// Result lines go through one buffer per process. A flush per line would
// cost a system call per line: measured here at 1.5 to 2.4 us a line, about
// 40 times the cost of buffered output. The buffer is flushed before every
// read of an input (so no result waits while we block on a pipe), before
// every message on standard error, at exit, and after every line when a
// person is watching a terminal.
#pragma once

#include <errno.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "byte_io.h"

struct Output {
  Sink sink;
  char* buf = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool flush_each_line = false;
  /// Keeps everything written, growing as needed, instead of writing it out
  /// (a key range of the parallel path, written later in order).
  bool keep_all = false;
  /// Set by the first failed write; later output is dropped.
  bool failed = false;
  int error = 0;
  /// Set where other files are written beside this one: its reader
  /// leaving does not end the run, which goes on to write them in full.
  bool others_go_on = false;
};

/// Whether |out|'s reader left while other files go on being written.
inline bool reader_left_others_go_on(const Output* out) {
  return out->failed && out->error == EPIPE && out->others_go_on;
}

/// Whether a write to |out| failed so that the run should stop.
inline bool output_stops(const Output* out) {
  return out->failed && !reader_left_others_go_on(out);
}

/// Sets |out| up to write to |sink|. False if the buffer cannot be had.
bool output_open(Output* out, Sink sink, bool flush_each_line);
/// Sets |out| up to keep all it is given, in a buffer that starts at
/// |capacity| bytes. False if the buffer cannot be had.
bool output_open_keeping(Output* out, size_t capacity);
/// Flushes and releases the buffer; false if any write failed.
bool output_close(Output* out);
/// Writes what is buffered; false if this or an earlier write failed.
bool output_flush(Output* out);

void output_append_slow(Output* out, const char* data, size_t size);

inline void output_append(Output* out, std::string_view s) {
  if (s.size() <= out->capacity - out->size) {
    if (!s.empty()) std::memcpy(out->buf + out->size, s.data(), s.size());
    out->size += s.size();
  } else {
    output_append_slow(out, s.data(), s.size());
  }
}

/// Writes the parts one after another, then the line end.
void emit_line(Output* out, std::string_view a);
void emit_line(Output* out, std::string_view a, std::string_view b);
void emit_line(Output* out, std::string_view a, std::string_view b,
               std::string_view c);
