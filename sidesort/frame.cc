#include "frame.h"

#include <errno.h>

#include <cstring>

#include "input_windows.h"
#include "keyed/byte_io.h"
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
  while (*got < frame.header && *pos < n) {
    ScannedLine line;
    Scan scan = scan_line(data + *pos, n - *pos, &line);
    if (scan == Scan::kLine) {
      *pos += line.span;
      ++*got;
      continue;
    }
    if (scan == Scan::kMore) {
      if (!at_end) return Taken::kAll;
      // A last line without a line end.
      *pos = n;
      ++*got;
      break;
    }
    size_t stop = *pos + line.span;
    if (stop + 1 < n) {
      // As the sort says of one among the data: the merges read no further.
      report_line_fault(r, MessageId::kEndByteBeforeEnd, path, *got + 1);
      return Taken::kFault;
    }
    // Whether bytes follow the 0x1A, only reading on tells.
    if (!at_end) return Taken::kAll;
    if (!line.line.empty()) ++*got;
    // The 0x1A stays for the data, which ends at it.
    *pos += line.line.size();
    break;
  }
  if (*got == frame.header) return Taken::kAll;
  return at_end ? Taken::kShort : Taken::kAll;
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
    size_t end = size;
    // The 0x1A that ends the input belongs to no line: written nowhere.
    if (end > 0 && tail[end - 1] == kEndOfInput) --end;
    bool all = size == region;
    uint64_t found = 0;
    size_t begin =
        last_lines_begin(tail.data(), end, frame.trailer, all, &found);
    if (found == frame.trailer) {
      // A 0x1A among them: they stay with the data, whose scan tells of
      // the bytes after it.
      if (std::memchr(tail.data() + begin, kEndOfInput, end - begin) ==
          nullptr) {
        in->held.assign(tail, begin, end - begin);
        in->held_lines = found;
        in->size -= static_cast<int64_t>(size - begin);
      }
      return Taken::kAll;
    }
    if (all) {
      *lines = frame.header + count_lines(tail.data(), size);
      return Taken::kShort;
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

void report_short_frame(const Frame& frame, uint64_t lines, const char* path,
                        const Reporter* r) {
  report_too_few_lines(r, path, lines, frame.header, frame.trailer);
}
