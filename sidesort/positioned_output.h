// One file written in parts, each part at its own offset: where a sorted
// chunk or the merge in parts goes when the output takes writes at an
// offset. The parts are gathered side by side, but one thread writes
// them: writes into one file queue on its lock in the kernel, and at 15
// threads each took 2.3 ms against 62 us at two.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "keyed/output.h"
#include "keyed/threads.h"

struct WriteQueue;

/// Where one part goes: the next offset its gathered bytes take, and how
/// far the writer has written it.
struct PositionedFile {
  /// The gathering thread's: where its next block goes.
  int64_t queued = 0;
  /// The writer's: the end of what it wrote of the part.
  int64_t offset = 0;
};

/// A thread that gathers parts, one at a time, into its output.
struct PartGatherer {
  WriteQueue* queue = nullptr;
  Output* out = nullptr;
  size_t part = 0;
  PositionedFile* file = nullptr;
};

/// A gathered block on its way to the file.
struct QueuedBlock {
  char* data = nullptr;
  size_t size = 0;
  size_t part = 0;
  int64_t offset = 0;
  /// A block too big for the pool's, which the writer frees.
  std::unique_ptr<char[]> own;
};

/// The blocks the parts fill and the one writer empties.
// Shared: free, pending, closed, failed and error, under |guard|; each
// file's |offset| is the writer's until it is joined. The writer waits on
// guard.changed, the threads that gather on |block_free|: each block
// given back wakes one of them, not all.
struct WriteQueue {
  Guarded guard;
  std::condition_variable block_free;
  int fd = -1;
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> free;
  std::deque<QueuedBlock> pending;
  bool closed = false;
  bool failed = false;
  int error = 0;
  /// Set when no writer thread could be had: each part writes its own.
  bool direct = false;
};

/// The parts of one file, part p from offsets[p] on, and the outputs of
/// the threads that gather them.
struct PositionedOutputs {
  WriteQueue queue;
  std::vector<PositionedFile> files;
  std::vector<PartGatherer> gatherers;
  std::vector<Output> outs;
  /// Where each part is to end.
  std::vector<int64_t> ends;
  ThreadGroup writer;
  PositionedOutputs() = default;
  PositionedOutputs(const PositionedOutputs&) = delete;
  PositionedOutputs& operator=(const PositionedOutputs&) = delete;
  ~PositionedOutputs();
};

/// Opens |parts| parts, part p writing from offsets[p] up to offsets[p +
/// 1], the outputs of |threads| threads that gather them (as many as the
/// parts where 0), and starts their writer. Throws std::bad_alloc where
/// their blocks cannot be had.
void open_positioned(PositionedOutputs* p, int fd,
                     const std::vector<int64_t>& offsets, size_t parts,
                     size_t threads = 0);

/// The output of thread |thread|, now gathering part |part|: what it
/// gathered of its part before goes to the writer. Each part is gathered
/// by one thread, from its start on.
Output* gather_part(PositionedOutputs* p, size_t thread, size_t part);

/// Writes what every part has left and waits for the writer; the first
/// failure marks |out| failed with its error, where |out| has not failed
/// already. Where a part did not write all of its bytes, the file is cut
/// where the first such part stopped, and its offset left there: a clean
/// beginning of the output, with no gap.
void close_positioned(PositionedOutputs* p, Output* out);

/// Moves the offset of |fd| to |end|, where a sequential writer would have
/// left it, for whatever writes after us, unless the file was cut before
/// it; a failure marks |out|.
void seek_past_parts(int fd, int64_t end, Output* out);
