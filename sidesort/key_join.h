// --sort's classes by key: every line of both inputs put in its class by a
// join of the two sides' keys, side by side on the processors, and only
// the lines that some output prints sorted, into the merge's order. A merge
// of the sorted inputs prints each class's lines in key order, and a line's
// class depends only on its key (and its partner), so this gives the
// merge's output byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "keyed/merge_loop.h"

/// One side's data lines in memory (its frame left out): whole lines, the
/// last one with or without its line feed.
struct JoinInput {
  const char* data = nullptr;
  size_t size = 0;
  const KeyFields* fields = nullptr;
};

struct JoinRequest {
  JoinKind kind = JoinKind::kNone;
  const std::vector<ByteSpan>* left_out = nullptr;
  /// The classes some output prints: only their lines are kept.
  bool printed[kClassCount] = {};
  /// Bytes the lines' entries may take, and the threads to use.
  uint64_t budget = 0;
  int threads = 1;
  /// At most one line in this many may be printed.
  uint64_t printed_share = 8;
};

struct JoinResult {
  uint64_t counts[kClassCount] = {};
  /// The lines of each printed class, in key order.
  std::vector<JoinedLine> lines[kClassCount];
};

/// The hash of |line|'s key that places the line in the join's tables;
/// for a test, which makes keys that share one.
uint64_t join_key_hash(std::string_view line, const KeyFields& fields);

/// Classes every line of |left| and |right| as |q| says. False where the
/// join cannot stand in for the sort: a 0x1A, a line too short for its key, a
/// key twice on one side of sidecmp (which the merge reports in sorted order),
/// entries beyond the budget, no memory, more lines printed than sorting only
/// them saves (q.printed_share), or keys whose hashes crowd the table.
bool join_by_keys(const JoinInput& left, const JoinInput& right,
                  const JoinRequest& q, JoinResult* result);
