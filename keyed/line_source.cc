#include "line_source.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "output.h"
#include "platform.h"

namespace {

bool allocate(LineSource* s, size_t capacity) {
  if (capacity == 0) capacity = 1;
  s->buf = static_cast<char*>(std::malloc(capacity));
  if (s->buf == nullptr) {
    s->bad = true;
    s->error = ENOMEM;
    return false;
  }
  s->capacity = capacity;
  return true;
}

// Finds the line ends in the bytes read since the last call, for the
// lines held back; a 0x1A there ends the input, as next_line_slowly would
// find.
void look_ahead(LineSource* s) {
  uint64_t line = 0;
  size_t stop = hold_back_look(&s->hold, s->buf, s->end, s->input_done, &line);
  if (stop == SIZE_MAX) return;
  s->held_end = s->end;
  s->end_byte_line = line;
  s->end = stop;
  s->input_done = true;
  s->stopped_at_end_byte = true;
}

// Makes room at the end of the buffer and reads into it. False on a read
// error.
bool refill(LineSource* s) {
  if (s->flush_before_read != nullptr) output_flush(s->flush_before_read);
  // Here the previous line is also the last one handed out.
  size_t kept = s->previous_length < s->keep_previous ? s->previous_length
                                                      : s->keep_previous;
  if (s->begin > kept) {
    size_t unread = s->end - s->begin;
    if (s->previous_start > 0) {
      std::memmove(s->buf, s->buf + s->previous_start, kept);
    }
    if (s->hold.lines > 0) hold_back_shift(&s->hold, s->begin - kept);
    std::memmove(s->buf + kept, s->buf + s->begin, unread);
    s->previous_start = s->line_start = 0;
    s->previous_length = s->line_length = kept;
    s->begin = kept;
    s->end = kept + unread;
  }
  if (s->end == s->capacity) {
    size_t capacity = s->capacity * 2;
    char* grown = static_cast<char*>(std::realloc(s->buf, capacity));
    if (grown == nullptr) {
      s->bad = true;
      s->error = ENOMEM;
      return false;
    }
    s->buf = grown;
    s->capacity = capacity;
  }
  // A grown buffer is only filled as far as the long line needs: reading
  // into all of it would make memory follow the buffer, not the line.
  size_t room = s->capacity - s->end;
  if (room > kLineSourceCapacity) room = kLineSourceCapacity;
  int64_t n = s->reader.read(s->reader.context, s->buf + s->end, room);
  if (n < 0) {
    s->bad = true;
    s->error = errno;
    return false;
  }
  if (n == 0) s->input_done = true;
  s->end += static_cast<size_t>(n);
  if (s->hold.lines > 0) look_ahead(s);
  return true;
}

}  // namespace

bool line_source_start(LineSource* s, const char* name, Reader reader,
                       size_t capacity, size_t keep_previous, Output* flush) {
  line_source_start_on(s, name, reader, nullptr, 0, keep_previous, flush);
  return allocate(s, capacity);
}

void line_source_start_on(LineSource* s, const char* name, Reader reader,
                          char* buf, size_t capacity, size_t keep_previous,
                          Output* flush) {
  *s = LineSource();
  s->path = name;
  s->reader = reader;
  s->keep_previous = keep_previous;
  s->flush_before_read = flush;
  s->buf = buf;
  s->capacity = capacity;
}

char* line_source_take_buffer(LineSource* s, size_t* capacity) {
  char* buf = s->buf;
  *capacity = s->capacity;
  s->buf = nullptr;
  s->capacity = 0;
  return buf;
}

void line_source_read_from(LineSource* s, int fd, bool regular,
                           int64_t offset) {
  if (regular) {
    s->file = FileRange{fd, offset, INT64_MAX};
    s->reader = range_reader(&s->file);
  } else {
    s->reader = fd_reader(fd);
    s->stream = true;
  }
}

bool line_source_resume(LineSource* s, std::string_view previous,
                        uint64_t line_number) {
  if (previous.size() > s->capacity) {
    char* grown = static_cast<char*>(std::realloc(s->buf, previous.size()));
    if (grown == nullptr) {
      s->bad = true;
      s->error = ENOMEM;
      return false;
    }
    s->buf = grown;
    s->capacity = previous.size();
  }
  if (!previous.empty()) std::memcpy(s->buf, previous.data(), previous.size());
  s->previous_start = s->line_start = 0;
  s->previous_length = s->line_length = previous.size();
  s->begin = s->end = previous.size();
  s->line_number = line_number;
  line_source_sync(s);
  return true;
}

void line_source_close(LineSource* s) {
  std::free(s->buf);
  s->buf = nullptr;
  s->capacity = 0;
}

namespace {

bool next_line_slowly(LineSource* s, std::string_view* line) {
  if (s->eof || s->fail || s->bad) {
    s->fail = true;
    return false;
  }
  s->previous_start = s->line_start;
  s->previous_length = s->line_length;
  for (;;) {
    char* from = s->buf + s->begin;
    // Lines past ready_end wait until enough lines are known after them.
    size_t avail = (s->hold.lines > 0 ? s->hold.ready_end : s->end) - s->begin;
    ScannedLine scanned;
    Scan found = scan_line(from + s->scanned, avail - s->scanned, &scanned);
    if (found == Scan::kStop) {
      // The input ends here: what follows is never read.
      s->held_end = s->end;
      s->end_byte_line = s->line_number + 1;
      s->end = s->begin + s->scanned + scanned.span;
      s->input_done = true;
      s->stopped_at_end_byte = true;
      avail = s->end - s->begin;
    }
    if (found == Scan::kLine) {
      // The scan started |scanned| bytes in, where no line end was found.
      size_t span = s->scanned + scanned.span;
      *line = line_before_feed(from, span - 1);
      s->line_start = s->begin;
      s->line_length = line->size();
      s->begin += span;
      s->scanned = 0;
      ++s->line_number;
      return true;
    }
    s->scanned = avail;
    if (s->input_done) {
      s->eof = true;
      if (avail == 0) {
        s->fail = true;
        return false;
      }
      *line = std::string_view(from, avail);
      s->line_start = s->begin;
      s->line_length = avail;
      s->begin = s->end;
      s->scanned = 0;
      ++s->line_number;
      return true;
    }
    if (!refill(s)) return false;
  }
}

}  // namespace

void line_source_hold_back(LineSource* s, uint64_t lines) {
  hold_back_start(&s->hold, lines, s->begin, s->line_number);
  line_source_sync(s);
}

bool line_source_frame(LineSource* s, const Framing& frame) {
  if (frame.trailer > 0) line_source_hold_back(s, frame.trailer);
  std::string_view line;
  for (uint64_t i = 0; i < frame.header; ++i) {
    if (!read_line(s, &line)) return false;
  }
  s->header_lines = s->line_number;
  uint64_t hold = s->hold.lines;
  if (hold == 0) return true;
  // The trailer must be known to be there before any line is compared,
  // even where no header line waited for it.
  while (s->hold.found < s->line_number + hold && !s->input_done) {
    if (!refill(s)) return false;
  }
  line_source_sync(s);
  return s->hold.found >= s->line_number + hold;
}

bool read_line_slow(LineSource* s, std::string_view* line) {
  bool got = next_line_slowly(s, line);
  line_source_sync(s);
  return got;
}

int64_t line_source_bytes_after_end_byte(LineSource* s, bool* counted) {
  *counted = true;
  if (!s->stopped_at_end_byte) return 0;
  // Up to two bytes after the 0x1A, to tell a lone line end.
  char first[2];
  size_t known = 0;
  int64_t count = 0;
  for (size_t at = s->end + 1; at < s->held_end; ++at, ++count) {
    if (known < 2) first[known++] = s->buf[at];
  }
  int64_t size = s->file.fd >= 0 ? platform_regular_file_size(s->file.fd) : -1;
  if (size > 0) {
    if (size > s->file.offset) count += size - s->file.offset;
    while (known < 2 && s->file.offset < size) {
      int64_t n = s->reader.read(s->reader.context, first + known, 1);
      if (n < 0) return -1;
      if (n == 0) break;
      ++known;
    }
  } else if (size == 0) {
    // A file that reports no size (procfs) ends all the same: read to it.
    char scratch[64 * 1024];
    for (;;) {
      int64_t n = s->reader.read(s->reader.context, scratch, sizeof scratch);
      if (n < 0) return -1;
      if (n == 0) break;
      for (int64_t i = 0; i < n && known < 2; ++i) first[known++] = scratch[i];
      count += n;
    }
  } else {
    // A pipe or a device may never end: only what was read counts.
    *counted = false;
  }
  bool line_end = static_cast<int64_t>(known) == count &&
                  only_a_line_end(std::string_view(first, known));
  return line_end ? 0 : count;
}
