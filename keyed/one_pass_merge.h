// The one-pass merge: a program's merge run on two inputs from a start to
// the ends of both files: the merge job runs it where the parallel path does
// not pay, and the parallel path goes on with it where its ranges cannot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "merge_input.h"
#include "merge_loop.h"

struct Output;
struct Reporter;

/// Where a merge starts: at the files' starts, or where the ranges of the
/// parallel path that were written end, standing as the one-pass merge
/// stands there (line numbers, the key bytes of the line before, the
/// program's carry). Line numbers no greater than a file's header count
/// mean no data line came before.
struct MergeStart {
  int64_t offset_l = 0, offset_r = 0;
  uint64_t lines_l = 0, lines_r = 0;
  std::string last_l, last_r;
  std::unique_ptr<RangeCarry> carry;
  /// Where a worker's read of a file failed, the offset its read started
  /// at and the error, so the merge from here meets it too even where a
  /// second read would succeed: -1 where none failed.
  int64_t failed_at_l = -1, failed_at_r = -1;
  int error_l = 0, error_r = 0;
  /// Where a side is read from a reader in place of its file (the sorted
  /// lines of --sort), from their start: null for the file.
  const Reader* stream_l = nullptr;
  const Reader* stream_r = nullptr;
};

/// The program's merge in one pass, from |start| to the ends of the files.
int merge_from(const MergeJob& job, const InputFile& left,
               const InputFile& right, MergeStart* start, Output* out,
               const Reporter* r);
