// The merge of sidepick: the right lines whose key does, or does not, occur
// among the left keys. Keys may repeat on both sides.
#pragma once

#include <cstdint>

#include "keyed/parallel_merge.h"

struct LineSource;
struct Output;
struct Reporter;
struct RangeMerge;

/// Mode 1 prints right lines whose key no left line has; mode 2 right lines
/// whose key a left line has; any other mode prints nothing.
inline constexpr int32_t kModeUnmatched = 1;
inline constexpr int32_t kModeMatched = 2;

/// Selects from two open sources; |range| when they are part of the files.
/// Returns the exit status: 0, or 2 after trouble (reported through |r|).
int merge_select_sources(LineSource* left, LineSource* right, int n,
                         const int32_t* starts_l, const int32_t* lengths,
                         const int32_t* starts_r, int32_t mode, Output* out,
                         const Reporter* r, RangeMerge* range = nullptr);

/// The selection as a job of the parallel path, with sidepick's carry.
MergeJob merge_select_job(int n, const int32_t* starts_l,
                          const int32_t* lengths, const int32_t* starts_r,
                          int32_t mode);

/// Opens both inputs (reporting each that fails), then selects.
int merge_select(int n, const int32_t* starts_l, const int32_t* lengths,
                 const int32_t* starts_r, const char* input_file_l,
                 const char* input_file_r, int32_t mode, Output* out,
                 const Reporter* r);
