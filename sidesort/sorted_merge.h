// --sort in the merges: where both inputs fit in memory, only the lines
// printed are sorted (joined_merge.h); else each input that is not in order
// already is sorted within the run (sorted_stream.h), and the merge reads
// the sorted lines as it reads a sorted file.
#pragma once

struct InputFile;
struct MergeJob;
struct Output;
struct ParallelStats;
struct Reporter;

/// The merge of two opened inputs (MergeJob::merge_opened) with each sorted
/// first: a regular file found in order is merged as it is, on the
/// parallel path where it pays; any other input is sorted in
/// job.sort_budget and job.sort_folder, shared where both are, both at
/// once. The output is what sidesort's output would give the merge.
/// Returns the exit status.
int merge_sorted_inputs(const MergeJob& job, const InputFile& left,
                        const InputFile& right, Output* out, const Reporter* r,
                        ParallelStats* stats);
