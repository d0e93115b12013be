// Memory from the system, beyond the heap (posix/memory.cc,
// win32/memory.cc): a view of a file's bytes without a copy, large arrays
// in large pages, and how much memory the machine has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Bytes [offset, offset + size) of a file, mapped read-only.
struct MappedView {
  const char* data = nullptr;
  size_t size = 0;
  void* base = nullptr;
  size_t base_size = 0;
};

/// Maps a range of |fd|. False where the file cannot be mapped (a pipe, a
/// file shorter than the range, one with no message for a cut:
/// set_cut_short_message): the caller then reads. |populate| maps every
/// page in this one call; Windows maps them so always (see there).
bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view,
                    bool populate);
void unmap_file_range(MappedView* view);

/// Lets go of the pages of part |part| of |parts| of |view|, to be read no
/// more, where a thread can do that beside others (unmapping holds them
/// all): the threads then share the unmapping of a large view. The view
/// stays mapped; nothing happens where the system cannot.
void drop_mapped_part(const MappedView& view, size_t part, size_t parts);

/// Memory for a large array, in huge pages where the system has them:
/// touching fresh memory a small page at a time cost here 40 times as
/// much (800 ms for 128 MiB, against 20). Null when there is none.
void* allocate_pages(size_t size);
void free_pages(void* pages, size_t size);

/// The memory installed, or 0 when unknown.
uint64_t physical_memory_bytes();

/// The address space this process may have (ulimit -v, or ulimit -d
/// where less); 0 where neither is set.
uint64_t address_space_limit();

/// The memory limit of this process's control group (cgroup_memory_limit
/// on /proc/self/cgroup); 0 where none is set.
uint64_t control_group_memory_limit();

/// The memory limit of the control group that |self| names (the text of
/// /proc/self/cgroup), or of the nearest group above it with one, under
/// |root| (where the control groups are mounted): memory.max of version 2,
/// memory/.../memory.limit_in_bytes of version 1. 0 where none is set, and
/// on Windows.
uint64_t cgroup_memory_limit(const std::string& self, const std::string& root);
