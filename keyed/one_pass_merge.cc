#include "one_pass_merge.h"

#include <cstring>

#include "exit_status.h"
#include "line_source.h"
#include "messages.h"

namespace {

// The input ended at a 0x1A, the home platform's text-mode rule, which
// the programs keep; bytes after it that are more than a line end were
// likely meant to be read, and a silent end would hide them.
void warn_of_end_byte(LineSource* s, const Reporter* r) {
  if (!s->stopped_at_end_byte) return;
  bool counted = true;
  int64_t after = line_source_bytes_after_end_byte(s, &counted);
  if (after <= 0) return;
  report_bytes_after_end_byte(r, s->path, s->end_byte_line,
                              counted ? after : -1);
}

// Starts |s| where |start| says for one side, framed as |frame| says: at
// the file's start it reads past the header. False, reported, when memory
// runs short, or the file is too short for its frame.
bool start_side(LineSource* s, const InputFile& in, const Reader* stream,
                const Framing& frame, int64_t offset, uint64_t lines,
                const std::string& last, int64_t failed_at, int error,
                Output* out, const Reporter* r) {
  bool started =
      stream != nullptr
          ? line_source_start(s, in.path, *stream, kLineSourceCapacity,
                              in.keep_previous, out)
          : line_source_start_input(s, in, offset, out);
  if (!started || (lines > 0 && !line_source_resume(s, last, lines))) {
    report_path_error(r, s->path, s->error);
    return false;
  }
  if (failed_at >= 0) {
    s->file.fail_at = failed_at;
    s->file.fail_error = error;
  }
  if (offset > 0 || lines > 0) {
    line_source_hold_back(s, frame.trailer);
    s->header_lines = frame.header;
    return true;
  }
  if (line_source_frame(s, frame)) return true;
  if (s->bad) {
    report_path_error(r, s->path, s->error);
  } else {
    // A 0x1A that ended the input early is why the count falls short.
    warn_of_end_byte(s, r);
    report_too_few_lines(r, s->path, line_source_lines_found(s), frame.header,
                         frame.trailer);
  }
  return false;
}

}  // namespace

int merge_from(const MergeJob& job, const InputFile& left,
               const InputFile& right, MergeStart* start, Output* out,
               const Reporter* r) {
  ScopedLineSource l, rs;
  // Each file too short for its frame is reported.
  bool started_l = start_side(&l.s, left, start->stream_l, job.frame_l,
                              start->offset_l, start->lines_l, start->last_l,
                              start->failed_at_l, start->error_l, out, r);
  // A file named twice and too short for its frame is reported once.
  bool same_fault = !started_l && std::strcmp(left.path, right.path) == 0 &&
                    job.frame_l.header == job.frame_r.header &&
                    job.frame_l.trailer == job.frame_r.trailer;
  if ((!started_l && (l.s.bad || same_fault)) ||
      !start_side(&rs.s, right, start->stream_r, job.frame_r, start->offset_r,
                  start->lines_r, start->last_r, start->failed_at_r,
                  start->error_r, out, r) ||
      !started_l) {
    return kExitTrouble;
  }
  RangeMerge range;
  range.from = start->carry.get();
  ClassOutputs* classes = job.classes;
  if (classes != nullptr) {
    for (int i = 0; i < kClassCount; ++i) {
      if (classes->paths[i] != nullptr) range.classes[i] = &classes->outs[i];
    }
  }
  int status = job.merge(&l.s, &rs.s, out, r, &range);
  if (classes != nullptr) {
    for (int i = 0; i < kClassCount; ++i) classes->counts[i] += range.counts[i];
  }
  warn_of_end_byte(&l.s, r);
  warn_of_end_byte(&rs.s, r);
  return status;
}
