// Memory from the system, beyond the heap (posix/memory.cc,
// win32/memory.cc): a view of a file's bytes without a copy, large arrays
// in large pages, and how much memory the machine has.
#pragma once

#include <cstddef>
#include <cstdint>

/// Bytes [offset, offset + size) of a file, mapped read-only.
struct MappedView {
  const char* data = nullptr;
  size_t size = 0;
  void* base = nullptr;
  size_t base_size = 0;
};

/// Maps a range of |fd|. False where the file cannot be mapped (a pipe, a
/// file shorter than the range): the caller then reads.
bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view);
void unmap_file_range(MappedView* view);

/// Memory for a large array, in huge pages where the system has them:
/// touching fresh memory a small page at a time cost here 40 times as
/// much (800 ms for 128 MiB, against 20). Null when there is none.
void* allocate_pages(size_t size);
void free_pages(void* pages, size_t size);

/// The memory installed, or 0 when unknown.
uint64_t physical_memory_bytes();
