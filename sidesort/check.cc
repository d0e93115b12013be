#include "check.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame.h"
#include "input_windows.h"
#include "keyed/byte_io.h"
#include "keyed/exit_status.h"
#include "keyed/framing.h"
#include "keyed/line_scan.h"
#include "keyed/messages.h"
#include "keyed/threads.h"
#include "part_result.h"
#include "progress.h"
#include "sort.h"

namespace {

/// A part of a window, checked by one thread.
struct CheckPart {
  size_t begin = 0;
  size_t end = 0;
  /// The line before the part's first, where there is one.
  std::string_view before;
  bool has_before = false;
  /// Whether the input ends with the part.
  bool ends_input = false;
  /// Whether a line out of order was met before the part: the rest is
  /// read only for the faults that stop a sort.
  bool order_known = false;
  /// The lines checked, the one at fault included.
  uint64_t lines = 0;
  PartResult result;
  /// kShortLine: where the line at fault ends, its line end included.
  size_t fault_end = 0;
  /// The first line out of order, counted from 1 in the part (0: none),
  /// the one before it, and where it ends.
  uint64_t order_line = 0;
  std::string_view last_line, line;
  size_t order_end = 0;
};

/// The first line out of order, kept while the rest of the input is read:
/// a fault further on stops the sort, and so gives status 2 here too.
struct OrderFault {
  bool found = false;
  uint64_t line = 0;
  std::string last_line, current;
  bool last_of_input = false;
  /// In the input, where the line ends.
  int64_t end = 0;
};

/// The content of the line of |data| that ends at |end|, its line feed
/// there; the window begins with a line.
std::string_view line_ending_at(const char* data, size_t end) {
  size_t begin = end - 1;
  while (begin > 0 && data[begin - 1] != '\n') --begin;
  return line_before_feed(data + begin, end - 1 - begin);
}

// |last| and |key| have room for every field: a thread must not allocate,
// as it has no way to report running out.
void check_part(CheckPart* part, const char* data, const KeyFields& fields,
                std::string_view* last, std::string_view* key) {
  bool have_last =
      part->has_before && extract_key(part->before, fields, last) < 0;
  std::string_view last_line = part->before;
  size_t pos = part->begin;
  while (pos < part->end) {
    ScannedLine line;
    Scan scan = scan_line(data + pos, part->end - pos, &line);
    if (scan == Scan::kStop) {
      // The merges read no further: only as the input's last byte is it
      // no fault.
      if (!part->ends_input || pos + line.span + 1 != part->end) {
        part->result.fault = PartFault::kEndByte;
        part->result.line = ++part->lines;
        return;
      }
      if (line.line.empty()) return;
    }
    ++part->lines;
    int field = extract_key(line.line, fields, key);
    if (field >= 0) {
      part->result.fault = PartFault::kShortLine;
      part->result.line = part->lines;
      part->result.field = field;
      part->result.size = line.line.size();
      part->fault_end = pos + line.span;
      return;
    }
    if (!part->order_known && part->order_line == 0 && have_last &&
        compare_keys(last, key, fields.n) > 0) {
      part->order_line = part->lines;
      part->last_line = last_line;
      part->line = line.line;
      part->order_end = pos + line.span;
    }
    have_last = true;
    std::swap(last, key);
    last_line = line.line;
    if (scan != Scan::kLine) return;
    pos += line.span;
  }
}

/// Whether |line|, in |data|, is the last line of |part| and of the input.
bool last_of_input(const CheckPart& part, const char* data,
                   std::string_view line) {
  if (!part.ends_input) return false;
  size_t at = static_cast<size_t>(line.data() - data) + line.size();
  for (char end : {'\r', '\n', kEndOfInput}) {
    if (at < part.end && data[at] == end) ++at;
  }
  return at >= part.end;
}

/// Whether the line at fault, which ends at |from| in a regular file, is
/// data: |trailer| lines follow it before the input ends. The file's tail
/// told where the data end only where no 0x1A lies before it; one that
/// does ends the input, and the last lines before it are the trailer.
/// Else |stop| gets the 0x1A's line, counted from the line at fault.
bool followed_by_trailer(const WindowedInput& in, int64_t from,
                         uint64_t trailer, uint64_t* stop) {
  std::vector<char> block;
  size_t want = size_t{1} << 16;
  uint64_t found = 0;
  while (from < in.size) {
    uint64_t rest = static_cast<uint64_t>(in.size - from);
    size_t size = rest < want ? static_cast<size_t>(rest) : want;
    block.resize(size);
    int64_t got = read_all_at(in.fd, block.data(), size, from);
    // Unread, the fault stands as the check found it.
    if (got != static_cast<int64_t>(size)) return true;
    DataBounds b;
    FrameFound lines = find_data_bounds({block.data(), size, true, false},
                                        Framing{trailer - found, 0}, &b);
    if (lines == FrameFound::kFound) return true;
    found += b.header_lines;
    if (lines == FrameFound::kShort) {
      *stop = stop_line(b, found);
      return false;
    }
    from += static_cast<int64_t>(b.begin);
    // A line longer than the block: the block grows to hold it.
    if (b.begin == 0) want *= 2;
  }
  // The lines held back follow: as many as the trailer.
  return true;
}

/// Whether the line at fault, which ends at |end| in the input, is data;
/// else reports the 0x1A that ends the data before it, the line at fault
/// being |line|.
bool fault_is_data(int64_t end, uint64_t line, const WindowedInput& in,
                   const SortJob& job, const Reporter* r) {
  uint64_t stop = 0;
  if (in.size < 0 || job.trailer == 0 ||
      followed_by_trailer(in, end, job.trailer, &stop)) {
    return true;
  }
  // The line is the trailer's, and the data before it are in order.
  report_line_fault(r, MessageId::kEndByteBeforeEnd, job.input, line + stop);
  return false;
}

/// Reports the fault of |part| that stops a sort too, its first line
/// following |lines_before| others: the status it gives.
int report_stop_fault(const CheckPart& part, uint64_t lines_before,
                      const WindowedInput& in, const SortJob& job,
                      const Reporter* r) {
  if (part.result.fault == PartFault::kEndByte ||
      fault_is_data(in.offset + static_cast<int64_t>(part.fault_end),
                    lines_before + part.result.line, in, job, r)) {
    report_line_fault_of(part.result, lines_before, job.input, job.fields, r);
  }
  return kExitTrouble;
}

/// Keeps the first line out of order of |part|, a part of |data|, whose
/// first line follows |lines_before| others.
void keep_order_fault(const CheckPart& part, const char* data,
                      uint64_t lines_before, const WindowedInput& in,
                      OrderFault* fault) {
  fault->found = true;
  fault->line = lines_before + part.order_line;
  fault->last_line.assign(part.last_line);
  fault->current.assign(part.line);
  fault->last_of_input = last_of_input(part, data, part.line);
  fault->end = in.offset + static_cast<int64_t>(part.order_end);
}

/// Reports the first line out of order: the status it gives.
int report_order(const OrderFault& fault, const WindowedInput& in,
                 const SortJob& job, const Reporter* r) {
  if (!fault_is_data(fault.end, fault.line, in, job, r)) return kExitTrouble;
  const KeyFields& fields = job.fields;
  size_t n = static_cast<size_t>(fields.n);
  std::vector<std::string_view> keys(2 * n);
  extract_key(fault.last_line, fields, keys.data());
  extract_key(fault.current, fields, keys.data() + n);
  // What the two lines tell of the fault's cause, as the merges say it.
  OrderFaultLines lines;
  lines.previous = fault.last_line;
  lines.current = fault.current;
  lines.first_pair = fault.line == job.header + 2;
  lines.last_line = fault.last_of_input;
  lines.allow_equal = true;
  report_order_fault(
      r, job.input, fault.line, keys.data(), keys.data() + n, fields,
      job.header, job.trailer, &lines,
      in.size < 0 ? SortAdvice::kIntoFile : SortAdvice::kInPlace);
  return kExitUnsorted;
}

/// Splits |size| bytes of |data| into |parts| parts at line ends, each
/// with the line before it.
std::vector<CheckPart> split_window(const char* data, size_t size, size_t parts,
                                    bool ends_input) {
  std::vector<CheckPart> split(parts);
  size_t begin = 0;
  for (size_t t = 0; t < parts; ++t) {
    CheckPart& part = split[t];
    size_t end = part_begin(size, t + 1, parts);
    if (end < begin) end = begin;
    if (t + 1 < parts) {
      while (end > 0 && end < size && data[end - 1] != '\n') ++end;
    }
    part.begin = begin;
    part.end = end;
    part.ends_input = ends_input && t + 1 == parts;
    if (begin > 0) {
      part.before = line_ending_at(data, begin);
      part.has_before = true;
    }
    begin = end;
  }
  return split;
}

}  // namespace

int check_sorted(const SortJob& job, const Frame& frame, WindowedInput* in,
                 Progress* progress, const Reporter* r) {
  // Windows of a few MiB a processor, read side by side into memory of
  // our own: a file mapped whole checked at half the speed (3 million
  // lines of 52 bytes, 2 processors: 0.43 s against 0.22 s).
  uint64_t window = (uint64_t{8} << 20) * static_cast<uint64_t>(job.threads);
  if (window < (uint64_t{32} << 20)) window = uint64_t{32} << 20;
  if (window > job.budget) window = job.budget;
  if (window > SIZE_MAX / 2) window = SIZE_MAX / 2;
  size_t want = window < 4096 ? 4096 : static_cast<size_t>(window);
  size_t n_fields = static_cast<size_t>(job.fields.n);
  std::string before;
  bool has_before = false;
  uint64_t lines_before = frame.header;
  OrderFault order;
  for (;;) {
    const char* data = nullptr;
    size_t n = 0;
    bool at_end = false;
    if (!input_window(in, want, &data, &n, &at_end)) {
      report_window_fault(*in, frame, job.input, r);
      return kExitTrouble;
    }
    if (n == 0) break;
    // Whole lines only: the rest waits for the next window.
    size_t size = n;
    if (!at_end) {
      while (size > 0 && data[size - 1] != '\n') --size;
      if (size == 0) {
        want = n < SIZE_MAX / 2 ? n * 2 : SIZE_MAX;
        continue;
      }
    }
    if (in->size > 0) {
      progress_show(progress, MessageId::kProgressChecking,
                    mib(static_cast<uint64_t>(in->offset)),
                    mib(static_cast<uint64_t>(in->size)));
    }
    bool last = at_end && size == n;
    // Small windows are not worth a thread.
    size_t parts = size < (size_t{1} << 20) || job.threads < 1
                       ? 1
                       : static_cast<size_t>(job.threads);
    std::vector<CheckPart> split = split_window(data, size, parts, last);
    split[0].before = before;
    split[0].has_before = has_before;
    for (CheckPart& part : split) part.order_known = order.found;
    std::vector<std::string_view> keys(2 * parts * n_fields);
    side_by_side(parts, [&](size_t t) {
      std::string_view* room = keys.data() + 2 * t * n_fields;
      check_part(&split[t], data, job.fields, room, room + n_fields);
    });
    for (const CheckPart& part : split) {
      if (!order.found && part.order_line > 0) {
        keep_order_fault(part, data, lines_before, *in, &order);
      }
      if (part.result.fault != PartFault::kNone) {
        return report_stop_fault(part, lines_before, *in, job, r);
      }
      lines_before += part.lines;
    }
    if (last) break;
    before.assign(line_ending_at(data, size));
    has_before = true;
    input_consume(in, size);
  }
  if (!data_ended_cleanly(*in, lines_before, job.input, r)) {
    return kExitTrouble;
  }
  return order.found ? report_order(order, *in, job, r) : kExitOk;
}
