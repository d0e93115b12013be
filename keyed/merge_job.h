// One merge of two input files, as sidecmp and sidepick run it: the job opens
// both inputs (merge_input.h), chooses between the one-pass merge
// (one_pass_merge.h) and the parallel path (parallel_merge.h), and runs
// it; the parallel path falls back to the one-pass merge where it cannot
// go on. What a program hands the job is in merge_loop.h.
#pragma once

#include "merge_input.h"
#include "merge_loop.h"
#include "parallel_merge.h"

struct Output;
struct Reporter;

/// The merge of two open inputs, in one pass or on the parallel path as
/// job.settings and the inputs allow. Returns the exit status.
int merge_inputs(const MergeJob& job, const InputFile& left,
                 const InputFile& right, Output* out, const Reporter* r,
                 ParallelStats* stats = nullptr);

/// The job on two open inputs: its class files opened (and checked against
/// the inputs) before anything is read, then the merge, job.merge_opened's
/// where it has one (--sort), else merge_inputs; the class files closed.
/// Returns the status.
int run_opened_job(const MergeJob& job, const InputFile& left,
                   const InputFile& right, Output* out, const Reporter* r,
                   ParallelStats* stats = nullptr);

/// Opens both inputs before anything is read, reporting each that fails;
/// merges them if both opened; closes both. Returns the merge's status, or
/// 2 when an input could not be had.
int run_merge_job(const MergeJob& job, const char* path_l, const char* path_r,
                  Output* out, const Reporter* r,
                  ParallelStats* stats = nullptr);
