// --sort where both inputs are regular files that fit its memory with an
// entry for each line: every line classed by its key (key_join.h), and only
// the lines printed sorted. Anything the merge of the sorted inputs would
// report or treat apart leaves the run to the sort, nothing written yet.
#pragma once

#include <string>

struct Framing;
struct InputFile;
struct KeyFields;
struct MergeJob;
struct Output;
struct Reporter;

/// Runs |job|'s merge of |left| and |right| by classes where it can stand
/// in for the sort, setting |*status|, and said[0] and said[1] to what
/// sidesort would say of each input beside its output (to follow the
/// merge's). False, with nothing written, where the sort must run instead.
bool merge_by_classes(const MergeJob& job, const InputFile& left,
                      const InputFile& right, Output* out, const Reporter* r,
                      int* status, std::string* said);

/// What sidesort would say of |in|, a regular file found in order, beside
/// its output: a first or last line that looks like a header or trailer
/// record left among the data.
std::string ordered_input_notes(const InputFile& in, const Framing& frame,
                                const KeyFields& fields, const Reporter* r);
