// How one part of work done side by side ended. A thread reports nothing:
// a message is made once, on the caller's thread, and of several parts at
// fault the first in the input's order is the one told. So each part keeps
// its result here, and the caller looks at them once all are joined.
#pragma once

#include <cstddef>
#include <cstdint>

struct KeyFields;
struct Reporter;

enum class PartFault {
  kNone,
  /// A key below the key of the line before it.
  kOrder,
  /// A line too short for key field |field|: |size| bytes.
  kShortLine,
  /// A line longer than an index can place.
  kLineTooLong,
  /// A byte 0x1A, |at| bytes into the data: the input ends there, a fault
  /// where more bytes follow.
  kEndByte,
  /// A read or a write that failed with |error|.
  kFileError,
  /// A run that read back other than it was written.
  kRunReadBackWrong,
  /// Memory ran out: the caller's thread throws std::bad_alloc for it.
  kNoMemory,
};

struct PartResult {
  PartFault fault = PartFault::kNone;
  /// The line at fault, counted from 1 in the part.
  uint64_t line = 0;
  int field = -1;
  size_t size = 0;
  size_t at = 0;
  int error = 0;
};

/// Throws std::bad_alloc where one of the |count| results ran out of
/// memory, whichever it is: what the others found may be for want of it.
void rethrow_no_memory(const PartResult* results, size_t count);

/// Reports the fault of a line in |result| (kShortLine, kLineTooLong,
/// kEndByte) of |path|, whose part follows |lines_before| of its lines.
void report_line_fault_of(const PartResult& result, uint64_t lines_before,
                          const char* path, const KeyFields& fields,
                          const Reporter* r);
