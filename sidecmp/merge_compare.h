// The merge of sidecmp: every line of two key-sorted inputs, classed as
// left only, right only, same or differ.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "keyed/merge_job.h"

struct LineSource;
struct Output;
struct Reporter;
struct RangeMerge;

inline constexpr std::string_view kMarkerLeftOnly = " < ";
inline constexpr std::string_view kMarkerRightOnly = " > ";
inline constexpr std::string_view kMarkerSame = " = ";
inline constexpr std::string_view kMarkerDiffer = " | ";

/// What sidecmp prints: every class with its marker (mode -1, or no mode),
/// one class (0 to 3), or nothing (any other number).
enum class CompareMode : int32_t {
  kAll = -1,
  kLeftOnly = 0,
  kRightOnly = 1,
  kSame = 2,
  kDiffer = 3,
  kNone = 4,
};

/// The mode a number on the command line names.
inline CompareMode compare_mode(int32_t number) {
  if (number < -1 || number > 3) return CompareMode::kNone;
  return static_cast<CompareMode>(number);
}

/// Compares two open sources, one key description for both; |range| when they
/// are part of the files. Lines with equal keys are the same where they
/// agree outside |left_out| (spans as joined_spans gives them). Returns the
/// exit status: 0, or 2 after trouble (reported through |r|).
int merge_compare_sources(LineSource* left, LineSource* right,
                          const KeyFields& fields, CompareMode mode,
                          Output* out, const Reporter* r,
                          RangeMerge* range = nullptr,
                          const std::vector<ByteSpan>& left_out = {});

/// The comparison as a job of the parallel path.
MergeJob merge_compare_job(const KeyFields& fields, CompareMode mode,
                           const std::vector<ByteSpan>& left_out = {});

/// Opens both inputs (reporting each that fails), then compares them.
int merge_compare(const KeyFields& fields, const char* input_file_l,
                  const char* input_file_r, CompareMode mode, Output* out,
                  const Reporter* r);
