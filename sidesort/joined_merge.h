// --sort where both inputs are regular files that fit its memory with an
// entry for each line: every line classed by its key (key_join.h), and only
// the lines printed sorted. Anything the merge of the sorted inputs would
// report or treat apart leaves the run to the sort, nothing written yet.
#pragma once

struct InputFile;
struct MergeJob;
struct Output;
struct Reporter;

/// Runs |job|'s merge of |left| and |right| by classes where it can stand
/// in for the sort, setting |*status|. False, with nothing written, where
/// the sort must run instead.
bool merge_by_classes(const MergeJob& job, const InputFile& left,
                      const InputFile& right, Output* out, const Reporter* r,
                      int* status);
