// Memory beyond the heap on Windows (platform_memory.h), and the heap's
// free memory (platform.h).
#include <io.h>

#include <string>

#include "keyed/platform.h"
#include "keyed/platform_memory.h"
#include "keyed/win32/signal_state.h"
#include "windows_api.h"

// The runtime's heap gives freed memory back by itself.
void platform_release_free_memory() {}

namespace {

// Faults the pages of [p, p + size) in with one call, where the system
// lets us lock them (Wine as root: mlock); a fault a page costs far more.
// Elsewhere the lock fails at once and the pages come a fault at a time.
void populate(const void* p, size_t size) {
  void* pages = const_cast<void*>(p);
  if (VirtualLock(pages, size)) VirtualUnlock(pages, size);
}

}  // namespace

// Read-only, so that its handle may close at once: the view alone holds
// the file, until it is unmapped, and then the file may be renamed over.
bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view,
                    bool /*populate*/) {
  *view = MappedView();
  if (size == 0) return true;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) {
    return false;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  uint64_t at = static_cast<uint64_t>(offset);
  uint64_t aligned = at - at % system.dwAllocationGranularity;
  size_t skip = static_cast<size_t>(at - aligned);
  uint64_t end = at + size;
  // No larger than the file: a file cut short since fails here.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY,
                                      static_cast<DWORD>(end >> 32),
                                      static_cast<DWORD>(end), nullptr);
  if (mapping == nullptr) return false;
  void* base =
      MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(aligned >> 32),
                    static_cast<DWORD>(aligned), size + skip);
  CloseHandle(mapping);
  if (base == nullptr) return false;
  // Wine maps a file cut short before as zeros past its end: read instead,
  // which tells.
  LARGE_INTEGER now;
  if (!GetFileSizeEx(file, &now) || now.QuadPart < static_cast<int64_t>(end)) {
    UnmapViewOfFile(base);
    return false;
  }
  static PVOID handler = AddVectoredExceptionHandler(1, on_exception);
  (void)handler;
  const char* data = static_cast<const char*>(base) + skip;
  if (!note_view(fd, file, static_cast<const char*>(base), data + size,
                 static_cast<int64_t>(end))) {
    UnmapViewOfFile(base);
    return false;
  }
  populate(base, size + skip);
  view->base = base;
  view->base_size = size + skip;
  view->data = data;
  view->size = size;
  return true;
}

void drop_mapped_part(const MappedView&, size_t, size_t) {}

void unmap_file_range(MappedView* view) {
  if (view->base != nullptr) {
    forget_view(static_cast<const char*>(view->base));
    UnmapViewOfFile(view->base);
  }
  *view = MappedView();
}

void* allocate_pages(size_t size) {
  void* pages = VirtualAlloc(nullptr, size == 0 ? 1 : size,
                             MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages != nullptr) populate(pages, size);
  return pages;
}

void free_pages(void* pages, size_t) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

// Windows has no ulimit -v, nor control groups.
uint64_t address_space_limit() { return 0; }

uint64_t control_group_memory_limit() { return 0; }

uint64_t cgroup_memory_limit(const std::string&, const std::string&) {
  return 0;
}
