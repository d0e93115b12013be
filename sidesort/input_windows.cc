#include "input_windows.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "keyed/byte_io.h"
#include "keyed/framing.h"
#include "keyed/line_scan.h"
#include "keyed/platform.h"
#include "keyed/threads.h"

void input_release_buffer(WindowedInput* in) {
  unmap_file_range(&in->view);
  if (in->pages) {
    free_pages(in->buf, in->buf_capacity);
  } else {
    std::free(in->buf);
  }
  in->buf = nullptr;
  in->buf_capacity = 0;
  in->buf_size = 0;
  in->buf_start = 0;
  in->held_from = 0;
  in->pages = false;
}

void input_drop_pages(const WindowedInput* in, int threads) {
  if (in->view.base == nullptr) return;
  size_t parts = threads > 0 ? static_cast<size_t>(threads) : 1;
  const MappedView& view = in->view;
  side_by_side(parts,
               [&view, parts](size_t t) { drop_mapped_part(view, t, parts); });
}

namespace {

/// Fills the window of a regular file with up to |want| bytes from its
/// offset on. False on a read error.
bool input_fill_at(WindowedInput* in, size_t want, const char** data, size_t* n,
                   bool* at_end) {
  uint64_t left = static_cast<uint64_t>(in->size - in->offset);
  size_t target = left < want ? static_cast<size_t>(left) : want;
  if (target > in->buf_capacity) {
    input_release_buffer(in);
    in->buf = static_cast<char*>(allocate_pages(target));
    if (in->buf == nullptr) throw std::bad_alloc();
    in->buf_capacity = target;
    in->pages = true;
  }
  size_t from = in->buf_size;
  if (from < target) {
    size_t bytes = target - from;
    // A thread a part: each copies and first touches its own pages.
    size_t parts = bytes >= (size_t{16} << 20)
                       ? static_cast<size_t>(in->threads < 1 ? 1 : in->threads)
                       : 1;
    std::vector<int64_t> got(parts);
    std::vector<int> error(parts);
    side_by_side(parts, [&](size_t t) {
      size_t begin = from + part_begin(bytes, t, parts);
      size_t end = from + part_begin(bytes, t + 1, parts);
      got[t] = read_all_at(in->fd, in->buf + begin, end - begin,
                           in->offset + static_cast<int64_t>(begin));
      error[t] = got[t] < 0 ? errno : 0;
    });
    size_t filled = from;
    for (size_t t = 0; t < parts; ++t) {
      if (got[t] < 0) {
        in->error = error[t];
        return false;
      }
      size_t begin = from + part_begin(bytes, t, parts);
      size_t end = from + part_begin(bytes, t + 1, parts);
      if (static_cast<size_t>(got[t]) < end - begin) {
        // Cut short since it was opened, as a mapped file would be.
        in->cut_short = true;
        return false;
      }
      filled = end;
    }
    in->buf_size = filled;
  }
  *data = in->buf;
  *n = target;
  *at_end = in->offset + static_cast<int64_t>(target) == in->size;
  return true;
}

/// The pipe has ended, or a 0x1A has ended its input: the lines held back
/// leave the window for |held|. False where there are fewer than were to
/// be held back.
bool take_held(WindowedInput* in) {
  const char* begin = in->buf + in->buf_start;
  size_t size = in->buf_size - in->buf_start;
  DataBounds b;
  FrameFound found = find_data_bounds({begin, size, true, true},
                                      Framing{0, in->hold_lines}, &b);
  if (b.stop != SIZE_MAX && b.stop + 1 < size) {
    in->end_byte_line = stop_line(b, b.trailer_lines);
  }
  in->held_lines = b.trailer_lines;
  if (found != FrameFound::kFound) {
    in->held_short = true;
    return false;
  }
  in->hold_lines = 0;
  // The 0x1A that ends the input belongs to no line: the sort writes it
  // nowhere.
  size_t input_end = b.stop != SIZE_MAX ? b.stop : size;
  in->held.assign(begin + b.end, input_end - b.end);
  in->buf_size = in->buf_start + b.end;
  return true;
}

/// How many bytes of a pipe's window hold lines known to have as many
/// after them as are held back, before the input ends; 0 where none do
/// yet. A 0x1A with bytes after it ends the input: nothing after it is
/// read, and eof is set.
size_t lines_before_held(WindowedInput* in) {
  // Only what may still be held back is searched: the window's bytes
  // are looked at once, however small the windows taken from it.
  size_t from = in->held_from > in->buf_start ? in->held_from : in->buf_start;
  size_t size = in->buf_size - from;
  DataBounds b;
  FrameFound found = find_data_bounds({in->buf + from, size, true, false},
                                      Framing{0, in->hold_lines}, &b);
  if (b.stop != SIZE_MAX && b.stop + 1 < size) {
    in->eof = true;
    return 0;
  }
  if (found == FrameFound::kFound) in->held_from = from + b.end;
  return in->held_from > in->buf_start ? in->held_from - in->buf_start : 0;
}

/// Moves the bytes not yet consumed to the front of a pipe's window.
void compact_pipe(WindowedInput* in) {
  size_t rest = in->buf_size - in->buf_start;
  std::memmove(in->buf, in->buf + in->buf_start, rest);
  in->held_from =
      in->held_from > in->buf_start ? in->held_from - in->buf_start : 0;
  in->buf_start = 0;
  in->buf_size = rest;
}

/// The window of a pipe or a device: up to |want| bytes of what it brings,
/// read as it comes, with the lines held back at its end.
bool input_fill_pipe(WindowedInput* in, size_t want, const char** data,
                     size_t* n, bool* at_end) {
  // What a long line left in the window is passed over rather than moved
  // chunk by chunk: it moves once it is no more than what went before it,
  // or when more is to be read behind it, so that no byte moves more than
  // the window's size in all.
  size_t rest = in->buf_size - in->buf_start;
  if (in->buf_start > 0 &&
      (rest <= in->buf_start || (!in->eof && rest < want) ||
       (in->hold_lines > 0 && in->eof) || want > in->buf_capacity)) {
    compact_pipe(in);
  }
  if (want > in->buf_capacity) {
    // Grown as the bytes come: a pipe may bring far less than the budget.
    size_t capacity =
        in->buf_capacity == 0 ? size_t{1} << 20 : in->buf_capacity * 2;
    if (capacity > want) capacity = want;
    if (capacity < in->buf_size + 1) capacity = in->buf_size + 1;
    char* buf = static_cast<char*>(std::realloc(in->buf, capacity));
    if (buf == nullptr) throw std::bad_alloc();
    in->buf = buf;
    in->buf_capacity = capacity;
  }
  // No more than the window is read, however large a long line made it.
  size_t fill = want < in->buf_capacity ? want : in->buf_capacity;
  while (!in->eof && in->buf_size - in->buf_start < fill) {
    int64_t got = platform_read(in->fd, in->buf + in->buf_size,
                                in->buf_capacity - in->buf_size);
    if (got < 0) {
      in->error = errno;
      return false;
    }
    if (got == 0) in->eof = true;
    in->buf_size += static_cast<size_t>(got);
    if (in->buf_size == in->buf_capacity && in->buf_capacity < want) {
      // Room for more: the window may reach its full size.
      return input_fill_pipe(in, want, data, n, at_end);
    }
  }
  if (in->hold_lines > 0 && !in->eof) {
    size_t ready = lines_before_held(in);
    if (ready > 0) {
      *data = in->buf + in->buf_start;
      *n = ready < want ? ready : want;
      *at_end = false;
      return true;
    }
    if (!in->eof) {
      // No line before those held back: the window grows.
      size_t more = want < SIZE_MAX / 2 ? want * 2 : SIZE_MAX;
      return input_fill_pipe(in, more, data, n, at_end);
    }
  }
  if (in->hold_lines > 0 && in->eof && !take_held(in)) return false;
  *data = in->buf + in->buf_start;
  *n = in->buf_size - in->buf_start;
  *at_end = in->eof;
  if (*n > want) {
    // Bytes read for a long line before: the next window is no larger
    // than asked for, as from a file.
    *n = want;
    *at_end = false;
  }
  return true;
}

}  // namespace

bool input_window(WindowedInput* in, size_t want, const char** data, size_t* n,
                  bool* at_end) {
  if (in->view.data != nullptr) {
    *data = in->view.data;
    *n = in->view.size;
    *at_end = true;
    return true;
  }
  if (in->size >= 0 && !in->map_tried &&
      static_cast<uint64_t>(in->size - in->offset) <= want) {
    in->map_tried = true;
    size_t left = static_cast<size_t>(in->size - in->offset);
    // The windows read before take no part in a mapped one.
    input_release_buffer(in);
    // One call that maps every page costs less than a fault for each few,
    // but holds every thread until it is done (19 ms for 192 MB in the
    // cache): where more than two threads read the input, they fault
    // their own parts in side by side, sooner.
    bool populate = in->threads <= 2;
    if (map_file_range(in->fd, in->offset, left, &in->view, populate) &&
        in->view.data != nullptr) {
      return input_window(in, want, data, n, at_end);
    }
  }
  if (in->size >= 0) return input_fill_at(in, want, data, n, at_end);
  return input_fill_pipe(in, want, data, n, at_end);
}

void input_consume(WindowedInput* in, size_t bytes) {
  in->offset += static_cast<int64_t>(bytes);
  if (in->view.data != nullptr) {
    unmap_file_range(&in->view);
    return;
  }
  if (in->size >= 0) {
    // Read again from the new offset: the rest of the window is in the
    // system's cache, and moving it would cost as much.
    in->buf_size = 0;
    return;
  }
  in->buf_start += bytes;
}

bool mapped_input_cut(const WindowedInput* in) {
  return in->view.data != nullptr &&
         platform_regular_file_size(in->fd) < in->size;
}
