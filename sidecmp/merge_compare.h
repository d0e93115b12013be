// The merge of sidecmp: every line of two key-sorted inputs, classed as
// left only, right only, same or differ.
#pragma once

#include <cstdint>
#include <string_view>

#include "keyed/parallel_merge.h"

struct LineSource;
struct Output;
struct Reporter;
struct RangeMerge;

inline constexpr std::string_view kMarkerLeftOnly = " < ";
inline constexpr std::string_view kMarkerRightOnly = " > ";
inline constexpr std::string_view kMarkerSame = " = ";
inline constexpr std::string_view kMarkerDiffer = " | ";

/// Mode -1 prints every class with its marker; 0, 1, 2 and 3 print one
/// class; any other mode prints nothing.
inline constexpr int32_t kModeAll = -1;

/// Compares two open sources, one field list for both; |range| when they
/// are part of the files. Returns the exit status: 0, or 2 after trouble
/// (reported through |r|).
int merge_compare_sources(LineSource* left, LineSource* right, int n,
                          const int32_t* starts, const int32_t* lengths,
                          int32_t mode, Output* out, const Reporter* r,
                          RangeMerge* range = nullptr);

/// The comparison as a job of the parallel path.
MergeJob merge_compare_job(int n, const int32_t* starts, const int32_t* lengths,
                           int32_t mode);

/// Opens both inputs (reporting each that fails), then compares them.
int merge_compare(int n, const int32_t* starts, const int32_t* lengths,
                  const char* input_file_l, const char* input_file_r,
                  int32_t mode, Output* out, const Reporter* r);
