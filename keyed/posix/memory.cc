// Memory beyond the heap on POSIX systems (platform_memory.h), and the
// heap's free memory handed back (platform.h).
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "keyed/platform.h"
#include "keyed/platform_memory.h"
#include "keyed/posix/signal_state.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void platform_release_free_memory() {
#if defined(__GLIBC__)
  // Two sorts of one run (a merge's --sort) may finish at once; the trim
  // walks every arena and is not one to run beside itself.
  static std::mutex trimming;
  std::lock_guard<std::mutex> hold(trimming);
  malloc_trim(0);
  // The buffers the workers freed raised glibc's mmap threshold, so a line
  // buffer allocated now would grow on the heap, where realloc copies: back
  // to the default, as in a run that never had workers.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view,
                    bool populate) {
  *view = MappedView();
  if (size == 0) return true;
  long page = sysconf(_SC_PAGESIZE);
  int64_t aligned = offset - offset % (page > 0 ? page : 4096);
  size_t skip = static_cast<size_t>(offset - aligned);
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  if (populate) flags |= MAP_POPULATE;
#else
  (void)populate;
#endif
  void* base = mmap(nullptr, size + skip, PROT_READ, flags, fd,
                    static_cast<off_t>(aligned));
  if (base == MAP_FAILED) return false;
  if (!note_mapped(fd, base, size + skip, true)) {
    munmap(base, size + skip);
    return false;
  }
  view->base = base;
  view->base_size = size + skip;
  view->data = static_cast<const char*>(base) + skip;
  view->size = size;
  return true;
}

void unmap_file_range(MappedView* view) {
  if (view->base != nullptr) {
    note_mapped(-1, view->base, view->base_size, false);
    munmap(view->base, view->base_size);
  }
  *view = MappedView();
}

void drop_mapped_part(const MappedView& view, size_t part, size_t parts) {
  long page = sysconf(_SC_PAGESIZE);
  if (view.base == nullptr || page <= 0 || parts == 0) return;
  size_t unit = static_cast<size_t>(page);
  auto at = [&](size_t p) {
    if (p >= parts) return view.base_size;
    size_t bytes =
        static_cast<size_t>(static_cast<uint64_t>(view.base_size) * p / parts);
    return bytes / unit * unit;
  };
  size_t begin = at(part), end = at(part + 1);
  if (end > begin) {
    madvise(static_cast<char*>(view.base) + begin, end - begin, MADV_DONTNEED);
  }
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

namespace {

// The number in a control group's limit file; 0 for none ("max"), or no
// file.
uint64_t limit_in(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return 0;
  unsigned long long value = 0;
  bool read = std::fscanf(f, "%llu", &value) == 1;
  std::fclose(f);
  return read ? value : 0;
}

// The least limit of |group| and the groups above it, up to |root|: a
// limit set on a parent holds for all below it.
uint64_t least_limit_up(const std::string& root, std::string group,
                        const char* file) {
  uint64_t least = 0;
  for (;;) {
    uint64_t limit = limit_in(root + group + "/" + file);
    if (limit != 0 && (least == 0 || limit < least)) least = limit;
    size_t slash = group.rfind('/');
    if (slash == std::string::npos || group.empty()) return least;
    group.erase(slash);
  }
}

uint64_t least_of(uint64_t a, uint64_t b) {
  return a == 0 ? b : b == 0 || a < b ? a : b;
}

}  // namespace

// Lines "0::/path" (version 2) and "N:memory:/path" (version 1, where
// the memory controller may share its line with others).
uint64_t cgroup_memory_limit(const std::string& self, const std::string& root) {
  std::istringstream lines(self);
  std::string line;
  uint64_t least = 0;
  while (std::getline(lines, line)) {
    size_t first = line.find(':');
    size_t second =
        first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = "," + line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    if (group == "/") group.clear();
    if (controllers == ",") {
      least = least_of(least, least_limit_up(root, group, "memory.max"));
    } else if ((controllers + ",").find(",memory,") != std::string::npos) {
      least = least_of(least, least_limit_up(root + "/memory", group,
                                             "memory.limit_in_bytes"));
    }
  }
  return least;
}

// The data limit (ulimit -d) holds for private mappings too, and so for
// the sort's memory and the threads' stacks, as the address space does.
uint64_t address_space_limit() {
  uint64_t least = 0;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit space;
    if (getrlimit(resource, &space) != 0 || space.rlim_cur == RLIM_INFINITY) {
      continue;
    }
    least = least_of(least, static_cast<uint64_t>(space.rlim_cur));
  }
  return least;
}

uint64_t control_group_memory_limit() {
  std::ifstream self("/proc/self/cgroup");
  std::stringstream text;
  text << self.rdbuf();
  return cgroup_memory_limit(text.str(), "/sys/fs/cgroup");
}
