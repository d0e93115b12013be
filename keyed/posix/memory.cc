// Memory beyond the heap on POSIX systems (platform_memory.h), and the
// heap's free memory handed back (platform.h).
#include <sys/mman.h>
#include <unistd.h>

#include "keyed/platform.h"
#include "keyed/platform_memory.h"
#include "keyed/posix/signal_state.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void platform_release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
  // The buffers the workers freed raised glibc's mmap threshold, so a line
  // buffer allocated now would grow on the heap, where realloc copies: back
  // to the default, as in a run that never had workers.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view) {
  *view = MappedView();
  if (size == 0) return true;
  long page = sysconf(_SC_PAGESIZE);
  int64_t aligned = offset - offset % (page > 0 ? page : 4096);
  size_t skip = static_cast<size_t>(offset - aligned);
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  // Faulting the pages in one call costs far less than one fault a page.
  flags |= MAP_POPULATE;
#endif
  void* base = mmap(nullptr, size + skip, PROT_READ, flags, fd,
                    static_cast<off_t>(aligned));
  if (base == MAP_FAILED) return false;
  note_mapped(base, size + skip, true);
  view->base = base;
  view->base_size = size + skip;
  view->data = static_cast<const char*>(base) + skip;
  view->size = size;
  return true;
}

void unmap_file_range(MappedView* view) {
  if (view->base != nullptr) {
    note_mapped(view->base, view->base_size, false);
    munmap(view->base, view->base_size);
  }
  *view = MappedView();
}

void* allocate_pages(size_t size) {
  if (size == 0) size = 1;
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(pages, size, MADV_HUGEPAGE);
#endif
  return pages;
}

void free_pages(void* pages, size_t size) {
  if (pages != nullptr) munmap(pages, size == 0 ? 1 : size);
}

uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}
