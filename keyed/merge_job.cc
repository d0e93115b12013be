#include "merge_job.h"

#include <errno.h>

#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "parallel_merge.h"
#include "platform.h"

bool input_open(InputFile* in, const char* path, size_t keep_previous,
                const Reporter* r) {
  *in = InputFile();
  in->path = path;
  in->keep_previous = keep_previous;
  in->fd = platform_open_read(path);
  if (in->fd < 0) {
    report_path_error(r, path, errno);
    return false;
  }
  if (platform_same_file(in->fd, 1)) {
    report_input_is_output(r, path);
    return false;
  }
  in->size = platform_regular_file_size(in->fd);
  return true;
}

void input_close(InputFile* in) {
  if (in->fd >= 0) platform_close(in->fd);
  in->fd = -1;
}

bool line_source_start_input(LineSource* s, const InputFile& in, int64_t offset,
                             Output* flush) {
  bool ok = line_source_start(s, in.path, Reader(), kLineSourceCapacity,
                              in.keep_previous, flush);
  line_source_read_from(s, in.fd, in.size >= 0, offset);
  return ok;
}

namespace {

// A line source closed at the end of its scope.
struct Source {
  LineSource s;
  ~Source() { line_source_close(&s); }
};

// Starts |s| where |start| says for one side, framed as |frame| says: at
// the file's start it reads past the header. False, reported, when memory
// runs short, or the file is too short for its frame.
bool start_side(LineSource* s, const InputFile& in, const Framing& frame,
                int64_t offset, uint64_t lines, const std::string& last,
                int64_t failed_at, int error, Output* out, const Reporter* r) {
  if (!line_source_start_input(s, in, offset, out) ||
      (lines > 0 && !line_source_resume(s, last, lines))) {
    report_input_error(r, s);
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
    report_input_error(r, s);
  } else {
    report_too_few_lines(r, s, line_source_lines_found(s), frame.header,
                         frame.trailer);
  }
  return false;
}

// The input ended at a 0x1A, the home platform's text-mode rule, which
// the programs keep; bytes after it that are more than a line end were
// likely meant to be read, and a silent end would hide them.
void warn_of_end_byte(LineSource* s, const Reporter* r) {
  if (!s->stopped_at_end_byte) return;
  bool counted = true;
  int64_t after = line_source_bytes_after_end_byte(s, &counted);
  if (after <= 0) return;
  report_bytes_after_end_byte(r, s, counted ? after : -1);
}

}  // namespace

int merge_from(const MergeJob& job, const InputFile& left,
               const InputFile& right, MergeStart* start, Output* out,
               const Reporter* r) {
  Source l, rs;
  // Each file too short for its frame is reported.
  bool started_l =
      start_side(&l.s, left, job.frame_l, start->offset_l, start->lines_l,
                 start->last_l, start->failed_at_l, start->error_l, out, r);
  if ((!started_l && l.s.bad) ||
      !start_side(&rs.s, right, job.frame_r, start->offset_r, start->lines_r,
                  start->last_r, start->failed_at_r, start->error_r, out, r) ||
      !started_l) {
    return kExitTrouble;
  }
  RangeMerge range;
  range.from = start->carry.get();
  int status = job.merge(&l.s, &rs.s, out, r, &range);
  warn_of_end_byte(&l.s, r);
  warn_of_end_byte(&rs.s, r);
  return status;
}

int merge_inputs(const MergeJob& job, const InputFile& left,
                 const InputFile& right, Output* out, const Reporter* r,
                 ParallelStats* stats) {
  if (int threads = parallel_threads(left, right, out, job.settings)) {
    return merge_in_parallel(job, left, right, out, r, threads, stats);
  }
  MergeStart start;
  return merge_from(job, left, right, &start, out, r);
}

int run_merge_job(const MergeJob& job, const char* path_l, const char* path_r,
                  Output* out, const Reporter* r, ParallelStats* stats) {
  InputFile left, right;
  bool opened_l = input_open(&left, path_l, key_extent(job.fields_l), r);
  bool opened_r = input_open(&right, path_r, key_extent(job.fields_r), r);
  int status = opened_l && opened_r
                   ? merge_inputs(job, left, right, out, r, stats)
                   : kExitTrouble;
  input_close(&left);
  input_close(&right);
  return status;
}
