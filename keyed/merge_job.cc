/*
 * Carries a merge from two paths to an exit status in three nested steps: open the inputs, open
 * the class files, then choose the one-pass or the parallel merge. Each outer step closes what it
 * opened after the inner one returns, so the descriptors outlive the merge.
 */
#include "merge_job.h"

#include "exit_status.h"
#include "keys.h"
#include "one_pass_merge.h"
#include "parallel_merge.h"

int merge_inputs(const MergeJob& job, const InputFile& left,
                 const InputFile& right, Output* out, const Reporter* r,
                 ParallelStats* stats) {
  // Zero threads means the one-pass merge below.
  if (int threads = parallel_threads(left, right, out, job.settings)) {
    return merge_in_parallel(job, left, right, out, r, threads, stats);
  }
  MergeStart start;
  return merge_from(job, left, right, &start, out, r);
}

int run_opened_job(const MergeJob& job, const InputFile& left,
                   const InputFile& right, Output* out, const Reporter* r,
                   ParallelStats* stats) {
  if (job.classes != nullptr &&
      !class_files_open(job.classes, left, right, job.stdout_carries, r)) {
    return kExitTrouble;
  }
  // Standard output is then one output of several: its reader leaving
  // must not cut the class files short.
  if (job.classes != nullptr && class_files_named(job.classes)) {
    out->others_go_on = true;
  }
  auto merge = job.merge_opened != nullptr ? job.merge_opened : merge_inputs;
  int status = merge(job, left, right, out, r, stats);
  // Runs whatever the merge returned; a failed close replaces even a status of 0 or 1, since a
  // class file may be incomplete.
  if (job.classes != nullptr && !class_files_close(job.classes, r)) {
    status = kExitTrouble;
  }
  return status;
}

int run_merge_job(const MergeJob& job, const char* path_l, const char* path_r,
                  Output* out, const Reporter* r, ParallelStats* stats) {
  InputFile left, right;
  // Kept apart from the test below: joined by &&, a failed left open would leave the right input's
  // error unreported.
  bool opened_l = input_open(&left, path_l, key_extent(job.fields_l), r);
  bool opened_r = input_open(&right, path_r, key_extent(job.fields_r), r);
  int status = opened_l && opened_r
                   ? run_opened_job(job, left, right, out, r, stats)
                   : kExitTrouble;
  // Also reached after a failed open, so input_close must accept such an input.
  input_close(&left);
  input_close(&right);
  return status;
}
