/*
 * Turns the results that parts left behind into an exception or a message about one line, the
 * caller supplying how many lines came before the part.
 */
#include "part_result.h"

#include <new>

#include "keyed/keys.h"
#include "keyed/messages.h"

void rethrow_no_memory(const PartResult* results, size_t count) {
  for (size_t t = 0; t < count; ++t) {
    if (results[t].fault == PartFault::kNoMemory) throw std::bad_alloc();
  }
}

void report_line_fault_of(const PartResult& result, uint64_t lines_before,
                          const char* path, const KeyFields& fields,
                          const Reporter* r) {
  uint64_t line = lines_before + result.line;
  switch (result.fault) {
    case PartFault::kShortLine: {
      // A short line must come with its field set: the default -1 would become a huge index here.
      auto f = static_cast<size_t>(result.field);
      report_short_line(r, path, line, result.field, fields.starts[f],
                        fields.lengths[f], result.size);
      return;
    }
    case PartFault::kLineTooLong:
      report_line_fault(r, MessageId::kLineTooLong, path, line);
      return;
    case PartFault::kEndByte:
      // The merges read no further, so the sorted file would lose the
      // bytes after it.
      report_line_fault(r, MessageId::kEndByteBeforeEnd, path, line);
      return;
    // Named without a default, so a compiler can warn when a new fault has no case.
    case PartFault::kNone:
    case PartFault::kOrder:
    case PartFault::kFileError:
    case PartFault::kRunReadBackWrong:
    case PartFault::kNoMemory:
      return;  // not of one line: the caller's to tell
  }
}
