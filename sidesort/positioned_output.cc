#include "positioned_output.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "keyed/byte_io.h"
#include "keyed/platform.h"

namespace {

/// Blocks this big keep one writer busy at few calls; smaller ones where
/// the output is small, so that each part still fills a few.
constexpr size_t kLargestBlock = size_t{1} << 20;
constexpr size_t kSmallestBlock = size_t{64} << 10;
/// All blocks together at most, where many threads gather: the memory the
/// index gave up stays given up.
constexpr size_t kAllBlocks = size_t{12} << 20;

/// Where no writer thread could be had: the part writes its own bytes.
bool write_direct(PartGatherer* g, const char* data, size_t size) {
  PositionedFile* f = g->file;
  if (!platform_write_all_at(g->queue->fd, data, size, f->queued)) {
    return false;
  }
  f->queued += static_cast<int64_t>(size);
  f->offset = f->queued;
  return true;
}

/// The sink of a part: its block goes to the writer, and the part goes on
/// gathering into a free one.
bool queue_block(void* context, const char* data, size_t size) {
  PartGatherer* g = static_cast<PartGatherer*>(context);
  PositionedFile* f = g->file;
  WriteQueue* q = g->queue;
  if (q->direct) return write_direct(g, data, size);
  QueuedBlock block;
  block.size = size;
  block.part = g->part;
  block.offset = f->queued;
  if (data != g->out->buf) {
    // Longer than a block: a copy of its own.
    block.own.reset(new (std::nothrow) char[size]);
    if (block.own == nullptr) {
      errno = ENOMEM;
      return false;
    }
    std::memcpy(block.own.get(), data, size);
    block.data = block.own.get();
  }
  std::unique_lock<std::mutex> lock(q->guard.lock);
  if (block.own == nullptr) {
    q->block_free.wait(lock, [q] { return !q->free.empty() || q->failed; });
  }
  if (q->failed) {
    errno = q->error;
    return false;
  }
  if (block.own == nullptr) {
    block.data = g->out->buf;
    g->out->buf = q->free.back();
    q->free.pop_back();
  }
  q->pending.push_back(std::move(block));
  f->queued += static_cast<int64_t>(size);
  q->guard.changed.notify_one();
  return true;
}

/// The writer: every block in the order it came, each part's in order;
/// after a failure, none.
void write_blocks(PositionedOutputs* p) {
  WriteQueue* q = &p->queue;
  std::unique_lock<std::mutex> lock(q->guard.lock);
  for (;;) {
    q->guard.changed.wait(lock,
                          [q] { return !q->pending.empty() || q->closed; });
    if (q->pending.empty()) return;
    QueuedBlock block = std::move(q->pending.front());
    q->pending.pop_front();
    bool skip = q->failed;
    lock.unlock();
    bool ok = !skip && platform_write_all_at(q->fd, block.data, block.size,
                                             block.offset);
    int error = errno;
    lock.lock();
    if (ok) {
      p->files[block.part].offset += static_cast<int64_t>(block.size);
    } else if (!skip) {
      q->failed = true;
      q->error = error;
      // Every thread that waits for a block is to see it.
      q->block_free.notify_all();
    }
    if (block.own == nullptr) {
      q->free.push_back(block.data);
      q->block_free.notify_one();
    }
  }
}

/// Where the parts that were written whole, from the first on, end: the
/// output's end where all were.
int64_t written_prefix(const PositionedOutputs& p) {
  for (size_t t = 0; t < p.files.size(); ++t) {
    if (p.files[t].offset != p.ends[t]) return p.files[t].offset;
  }
  return p.ends.empty() ? -1 : p.ends.back();
}

/// Tells the writer that no more blocks come, and waits for it.
void stop_writer(PositionedOutputs* p) {
  {
    std::lock_guard<std::mutex> lock(p->queue.guard.lock);
    p->queue.closed = true;
  }
  p->queue.guard.changed.notify_all();
  p->writer.join();
}

size_t block_bytes(const std::vector<int64_t>& offsets, size_t parts,
                   size_t threads, size_t blocks) {
  uint64_t per_part =
      static_cast<uint64_t>(offsets[parts] - offsets[0]) / threads / 4;
  size_t largest = std::max(kSmallestBlock, kAllBlocks / blocks);
  if (largest > kLargestBlock) largest = kLargestBlock;
  if (per_part > largest) return largest;
  if (per_part < kSmallestBlock) return kSmallestBlock;
  return static_cast<size_t>(per_part);
}

}  // namespace

PositionedOutputs::~PositionedOutputs() { stop_writer(this); }

void open_positioned(PositionedOutputs* p, int fd,
                     const std::vector<int64_t>& offsets, size_t parts,
                     size_t threads) {
  if (threads == 0) threads = parts;
  WriteQueue* q = &p->queue;
  q->fd = fd;
  if (parts > 0) platform_reserve(fd, offsets[0], offsets[parts]);
  // A block each thread fills, and a few queued so that the writer never
  // waits while the threads gather.
  size_t blocks = threads + 3;
  size_t block = block_bytes(offsets, parts, threads, blocks);
  for (size_t b = 0; b < blocks; ++b) {
    q->storage.emplace_back(new char[block]);
    q->free.push_back(q->storage.back().get());
  }
  p->files.assign(parts, PositionedFile());
  p->ends.assign(offsets.begin() + 1,
                 offsets.begin() + 1 + static_cast<ptrdiff_t>(parts));
  for (size_t t = 0; t < parts; ++t) {
    p->files[t].queued = offsets[t];
    p->files[t].offset = offsets[t];
  }
  p->outs = std::vector<Output>(threads);
  p->gatherers.assign(threads, PartGatherer());
  for (size_t t = 0; t < threads; ++t) {
    PartGatherer& g = p->gatherers[t];
    g.queue = q;
    g.out = &p->outs[t];
    g.file = &p->files[0];
    Output& out = p->outs[t];
    out.sink = Sink{queue_block, &g};
    out.buf = q->free.back();
    q->free.pop_back();
    out.capacity = block;
  }
  q->direct = !p->writer.launch([p] { write_blocks(p); });
}

Output* gather_part(PositionedOutputs* p, size_t thread, size_t part) {
  PartGatherer& g = p->gatherers[thread];
  if (g.part != part || g.file != &p->files[part]) {
    output_flush(g.out);
    g.part = part;
    g.file = &p->files[part];
  }
  return g.out;
}

void close_positioned(PositionedOutputs* p, Output* out) {
  for (Output& part : p->outs) output_flush(&part);
  stop_writer(p);
  for (Output& part : p->outs) {
    if (part.failed && !out->failed) {
      out->failed = true;
      out->error = part.error;
    }
    // The blocks are the queue's.
    part.buf = nullptr;
    part.capacity = 0;
  }
  if (p->queue.failed && !out->failed) {
    out->failed = true;
    out->error = p->queue.error;
  }
  if (p->files.empty()) return;
  // A part that stopped short (a full disk, a run that read back wrong)
  // leaves a gap the parts after it wrote beyond, which would read as NUL
  // bytes: the file keeps only what runs whole from the start.
  int64_t prefix = written_prefix(*p);
  if (prefix == p->ends.back()) return;
  int fd = p->queue.fd;
  if ((!platform_truncate(fd, prefix) || !platform_seek(fd, prefix)) &&
      !out->failed) {
    out->failed = true;
    out->error = errno;
  }
}

void seek_past_parts(int fd, int64_t end, Output* out) {
  // Not past a file cut back to what was written whole.
  int64_t size = platform_regular_file_size(fd);
  if (size >= 0 && size < end) return;
  if (!platform_seek(fd, end) && !out->failed) {
    out->failed = true;
    out->error = errno;
  }
}
