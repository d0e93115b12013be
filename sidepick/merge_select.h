// The merge of sidepick: the right lines whose key does, or does not, occur
// among the left keys. Keys may repeat on both sides.
#pragma once

#include <cstdint>

#include "keyed/merge_job.h"

struct LineSource;
struct Output;
struct Reporter;
struct RangeMerge;

/// What sidepick prints: the right lines whose key no left line has (mode
/// 1), those whose key a left line has (mode 2), or nothing (any other
/// number).
enum class SelectMode : int32_t {
  kNone = 0,
  kUnmatched = 1,
  kMatched = 2,
};

/// The mode a number on the command line names.
inline SelectMode select_mode(int32_t number) {
  if (number != 1 && number != 2) return SelectMode::kNone;
  return static_cast<SelectMode>(number);
}

/// Selects from two open sources; |range| when they are part of the files.
/// Returns the exit status: 0, or 2 after trouble (reported through |r|).
int merge_select_sources(LineSource* left, LineSource* right,
                         const KeyFields& fields_l, const KeyFields& fields_r,
                         SelectMode mode, Output* out, const Reporter* r,
                         RangeMerge* range = nullptr);

/// The selection as a job of the parallel path, with sidepick's carry.
MergeJob merge_select_job(const KeyFields& fields_l, const KeyFields& fields_r,
                          SelectMode mode);

/// Opens both inputs (reporting each that fails), then selects.
/// Each file has its own key description, with the same lengths.
int merge_select(const KeyFields& fields_l, const KeyFields& fields_r,
                 const char* input_file_l, const char* input_file_r,
                 SelectMode mode, Output* out, const Reporter* r);
