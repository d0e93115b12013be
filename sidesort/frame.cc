#include "frame.h"

#include <errno.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "input_windows.h"
#include "keyed/byte_io.h"
#include "keyed/framing.h"
#include "keyed/line_scan.h"
#include "keyed/messages.h"

namespace {

enum class Taken { kAll, kShort, kFault };

/// The lines of the header in the window |data|[0, n) from |*pos| on, as
/// many as are still wanted: |got| counts them. kShort where the input
/// ends first, kAll where the window holds no more of them, kFault
/// (reported) at a 0x1A with bytes after it.
Taken header_lines(const Frame& frame, const char* data, size_t n, bool at_end,
                   size_t* pos, uint64_t* got, const char* path,
                   const Reporter* r) {
  size_t rest = n - *pos;
  size_t size = rest;
  // Whether bytes follow a 0x1A last in a window, only reading on tells.
  if (!at_end && size > 0 && data[n - 1] == kEndOfInput) --size;
  DataBounds b;
  FrameFound found = find_data_bounds({data + *pos, size, true, at_end},
                                      Framing{frame.header - *got, 0}, &b);
  bool in_header =
      b.stop != SIZE_MAX &&
      (found == FrameFound::kShort || (b.stop == b.begin && b.stop_in_line));
  if (in_header && b.stop + 1 < rest) {
    // As the sort says of one among the data: the merges read no further.
    report_line_fault(r, MessageId::kEndByteBeforeEnd, path,
                      *got + stop_line(b, b.header_lines));
    return Taken::kFault;
  }
  // A 0x1A that ends the input stays for the data, which ends at it.
  *pos += b.begin;
  *got += b.header_lines;
  return found == FrameFound::kShort ? Taken::kShort : Taken::kAll;
}

/// Reads the header's lines off the front of |in| into frame->head; where
/// the input ends first, |lines| gets how many it had.
Taken take_header(WindowedInput* in, Frame* frame, uint64_t* lines,
                  const char* path, const Reporter* r) {
  size_t want = size_t{1} << 16;
  uint64_t got = 0;
  while (got < frame->header) {
    const char* data = nullptr;
    size_t n = 0;
    bool at_end = false;
    if (!input_window(in, want, &data, &n, &at_end)) {
      report_window_fault(*in, *frame, path, r);
      return Taken::kFault;
    }
    size_t pos = 0;
    Taken taken = header_lines(*frame, data, n, at_end, &pos, &got, path, r);
    if (taken == Taken::kFault) return taken;
    frame->head.append(data, pos);
    input_consume(in, pos);
    if (taken == Taken::kShort) {
      *lines = got;
      return Taken::kShort;
    }
    // A line longer than the window: the window grows to hold it.
    if (pos == 0) want = want < SIZE_MAX / 2 ? want * 2 : SIZE_MAX;
  }
  if (in->size >= 0) {
    // The header's window of a file takes no part in the data's, which
    // may be mapped.
    input_release_buffer(in);
    in->map_tried = false;
  }
  return Taken::kAll;
}

/// Reads the trailer's lines at the end of a regular file into in->held,
/// and ends its data before them; where the file holds fewer, |lines|
/// gets how many lines follow the header.
Taken take_trailer(WindowedInput* in, const Frame& frame, uint64_t* lines,
                   const char* path, const Reporter* r) {
  uint64_t region = static_cast<uint64_t>(in->size - in->offset);
  uint64_t block = uint64_t{1} << 16;
  std::string tail;
  for (;;) {
    size_t size = static_cast<size_t>(region < block ? region : block);
    tail.resize(size);
    int64_t got = read_all_at(in->fd, &tail[0], size,
                              in->size - static_cast<int64_t>(size));
    if (got < 0) {
      report_path_error(r, path, errno);
      return Taken::kFault;
    }
    if (static_cast<size_t>(got) < size) {
      report_input_cut_short(r, path);
      return Taken::kFault;
    }
    DataBounds b;
    FrameFound found =
        find_data_bounds({tail.data(), size, size == region, true},
                         Framing{0, frame.trailer}, &b);
    // The bytes after a 0x1A would be lost, as after one among the data.
    uint64_t end_byte_line = b.stop != SIZE_MAX && b.stop + 1 < size
                                 ? stop_line(b, b.trailer_lines)
                                 : 0;
    if (found == FrameFound::kShort) {
      *lines = frame.header + b.trailer_lines;
      return Taken::kShort;
    }
    if (found == FrameFound::kFound) {
      // The 0x1A that ends the input belongs to no line: written nowhere.
      size_t input_end = b.stop != SIZE_MAX ? b.stop : size;
      in->held.assign(tail, b.end, input_end - b.end);
      in->held_lines = b.trailer_lines;
      in->end_byte_line = end_byte_line;
      in->size -= static_cast<int64_t>(size - b.end);
      return Taken::kAll;
    }
    block *= 2;
  }
}

}  // namespace

void report_window_fault(const WindowedInput& in, const Frame& frame,
                         const char* path, const Reporter* r) {
  if (in.held_short) {
    report_short_frame(frame, frame.header + in.held_lines, path, r);
  } else if (in.cut_short) {
    report_input_cut_short(r, path);
  } else {
    report_path_error(r, path, in.error);
  }
}

bool take_frame(WindowedInput* in, Frame* frame, const char* path,
                const Reporter* r) {
  uint64_t lines = 0;
  Taken taken = take_header(in, frame, &lines, path, r);
  if (taken == Taken::kAll && frame->trailer > 0) {
    if (in->size >= 0) {
      taken = take_trailer(in, *frame, &lines, path, r);
    } else {
      in->hold_lines = frame->trailer;
    }
  }
  if (taken == Taken::kShort) report_short_frame(*frame, lines, path, r);
  return taken == Taken::kAll;
}

bool data_ended_cleanly(const WindowedInput& in, uint64_t lines,
                        const char* path, const Reporter* r) {
  if (in.end_byte_line == 0) return true;
  report_line_fault(r, MessageId::kEndByteBeforeEnd, path,
                    lines + in.end_byte_line);
  return false;
}

void report_short_frame(const Frame& frame, uint64_t lines, const char* path,
                        const Reporter* r) {
  report_too_few_lines(r, path, lines, frame.header, frame.trailer);
}

namespace {

// A line of |data| without its line end; |data| ends without one where
// the input's last line has none, or at its 0x1A.
std::string_view text_of(const char* data, size_t begin, size_t end) {
  if (end > begin && data[end - 1] == '\r') --end;
  return std::string_view(data + begin, end - begin);
}

// The first |want| lines of |data|; fewer where it holds fewer whole ones.
size_t first_lines(const char* data, size_t size, std::string_view* lines,
                   size_t want) {
  size_t got = 0, at = 0;
  while (got < want && at < size) {
    const void* feed = std::memchr(data + at, '\n', size - at);
    size_t end =
        feed ? static_cast<size_t>(static_cast<const char*>(feed) - data)
             : size;
    lines[got++] = text_of(data, at, end);
    at = end + 1;
  }
  return got;
}

// The last |want| lines of |data|, the last first; |start| gets where the
// last begins.
size_t last_lines(const char* data, size_t size, std::string_view* lines,
                  size_t want, size_t* start) {
  size_t end = size;
  if (end > 0 && data[end - 1] == kEndOfInput) --end;
  if (end > 0 && data[end - 1] == '\n') --end;
  size_t got = 0;
  while (got < want && end > 0) {
    size_t begin = end;
    while (begin > 0 && data[begin - 1] != '\n') --begin;
    if (got == 0) *start = begin;
    lines[got++] = text_of(data, begin, end);
    if (begin == 0) break;
    end = begin - 1;
  }
  return got;
}

// The lines looked at at each end: one, and those beside it.
constexpr size_t kBeside = 9;

// A byte's kind, as a record's layout shows it: a digit, a blank, or
// another byte.
int kind(char c) { return c >= '0' && c <= '9' ? 0 : c == ' ' ? 1 : 2; }

// Whether the key bytes of |a| and |b| hold digits, or with |blanks|
// blanks too, in other places: a trailer's "T 000000" beside "AC000103".
bool other_shape(std::string_view a, std::string_view b,
                 const KeyFields& fields, bool blanks) {
  for (int i = 0; i < fields.n; ++i) {
    auto f = static_cast<size_t>(i);
    if (fields.starts[f] < 0) continue;
    auto start = static_cast<size_t>(fields.starts[f]);
    size_t end = fields.lengths[f] < 0
                     ? SIZE_MAX
                     : start + static_cast<size_t>(fields.lengths[f]);
    for (size_t k = start; k < end && k < a.size() && k < b.size(); ++k) {
      int kind_a = kind(a[k]), kind_b = kind(b[k]);
      if (!blanks) kind_a = kind_a == 0, kind_b = kind_b == 0;
      if (kind_a != kind_b) return true;
    }
  }
  return false;
}

// Whether |lines|[0] stands out from the |got| - 1 after it: cut short of
// the key where those beside hold it (|short_only|), or of another length
// and key shape than they, who all have one length (a fixed-width
// file's). Fewer than kBeside lines are the whole data where |whole|, and
// its far end may be the other record; in a chunk cut off by the budget
// they tell no length, so that the budget changes no warning. sizes[0] and
// sizes[1] get the lengths; sizes[1] is 0 for a line cut short.
bool stands_out(const std::string_view* lines, size_t got, bool whole,
                const KeyFields& fields, bool short_only,
                unsigned long long* sizes) {
  if (got == 0) return false;
  size_t beside = got < kBeside && whole && got > 2 ? got - 1 : got;
  if (short_only) {
    // Where a line beside is short too, the key or the data is at fault.
    std::vector<std::string_view> key(static_cast<size_t>(fields.n));
    sizes[1] = 0;
    if (extract_key(lines[0], fields, key.data()) < 0) return false;
    for (size_t i = 1; i < beside; ++i) {
      if (extract_key(lines[i], fields, key.data()) >= 0) return false;
    }
    return beside > 1 || !whole;
  }
  if (got < kBeside && !whole) return false;
  // Blanks tell a record's layout only beside a full window of lines.
  bool blanks = beside == kBeside;
  if (beside < 3 || lines[0].size() == lines[1].size() ||
      !other_shape(lines[0], lines[1], fields, blanks)) {
    return false;
  }
  for (size_t i = 2; i < beside; ++i) {
    if (lines[i].size() != lines[1].size()) return false;
  }
  sizes[0] = lines[0].size();
  sizes[1] = lines[1].size();
  return true;
}

}  // namespace

bool warn_of_unframed(const char* data, size_t size, bool first, bool last,
                      uint64_t lines_before, const KeyFields& fields,
                      const Frame& frame, uint64_t short_line, const char* path,
                      const Reporter* r) {
  bool short_only = short_line > 0;
  std::string_view lines[kBeside];
  unsigned long long sizes[2] = {0, 0};
  bool warned = false;
  bool whole = first && last;
  if (first && (!short_only || short_line == lines_before + 1) &&
      stands_out(lines, first_lines(data, size, lines, kBeside), whole, fields,
                 short_only, sizes)) {
    warned = true;
    report_unframed(r, path, lines_before + 1, sizes, true, frame.header + 1);
  }
  // Past a 0x1A before the end nothing is a line; without a fault there is
  // none, and the data need not be searched.
  if (short_only && size > 1 &&
      std::memchr(data, kEndOfInput, size - 1) != nullptr) {
    return warned;
  }
  size_t start = 0;
  size_t got = last ? last_lines(data, size, lines, kBeside, &start) : 0;
  // A line that is both first and last is warned of once. Its number
  // costs a count of the chunk's lines; a short one's is known.
  if (last && !(first && got < 2) &&
      (!short_only || short_line > lines_before + got - 1) &&
      stands_out(lines, got, whole, fields, short_only, sizes)) {
    uint64_t line = lines_before + 1;
    for (size_t i = 0; i < start; ++i) line += data[i] == '\n';
    if (short_only && line != short_line) return warned;
    warned = true;
    report_unframed(r, path, line, sizes, false, frame.trailer + 1);
  }
  return warned;
}
