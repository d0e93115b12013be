/*
 * Adapts descriptors, file ranges, memory and strings to the function-and-context pairs of Reader
 * and Sink. Each public factory pairs one of the static functions with its context, and the caller
 * then passes that context back on every call. Ranges, memory inputs and strings are held by
 * pointer, so they must outlive the Reader or Sink and carry its position between calls.
 */
#include "byte_io.h"

#include <errno.h>

#include <cstring>

#include "platform.h"

namespace {

// The descriptor travels in the pointer value itself, so there is nothing to allocate or keep
// alive; the pointer must never be dereferenced.
int fd_of(void* context) {
  return static_cast<int>(reinterpret_cast<intptr_t>(context));
}

int64_t read_fd(void* context, char* buf, size_t size) {
  return platform_read(fd_of(context), buf, size);
}

int64_t read_range(void* context, char* buf, size_t size) {
  FileRange* range = static_cast<FileRange*>(context);
  if (range->offset >= range->end) return 0;
  uint64_t left = static_cast<uint64_t>(range->end - range->offset);
  if (size > left) size = static_cast<size_t>(left);
  // Checked after |size| is cut to the range. With offset 100, size 50 and fail_at 120, 20 < 50
  // fails the read; offset stays at 100 and fail_at becomes -1, so a retry reads the same bytes.
  if (range->fail_at >= range->offset &&
      static_cast<uint64_t>(range->fail_at - range->offset) < size) {
    range->fail_at = -1;
    errno = range->fail_error;
    return -1;
  }
  int64_t n = platform_pread(range->fd, buf, size, range->offset);
  if (n > 0) range->offset += n;
  // Only the first failure is kept, with errno saved before another call can change it.
  if (n < 0 && range->failed_at < 0) {
    range->failed_at = range->offset;
    range->failed_error = errno;
  }
  return n;
}

int64_t read_memory(void* context, char* buf, size_t size) {
  MemoryInput* input = static_cast<MemoryInput*>(context);
  size_t take = input->size - input->pos;
  if (take > input->chunk) take = input->chunk;
  if (take > size) take = size;
  if (take > 0) std::memcpy(buf, input->data + input->pos, take);
  input->pos += take;
  return static_cast<int64_t>(take);
}

bool write_fd(void* context, const char* data, size_t size) {
  return platform_write_all(fd_of(context), data, size);
}

bool write_text(void* context, const char* data, size_t size) {
  return platform_write_text(fd_of(context), data, size);
}

bool write_string(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

}  // namespace

Reader fd_reader(int fd) {
  return Reader{read_fd, reinterpret_cast<void*>(static_cast<intptr_t>(fd))};
}

Reader range_reader(FileRange* range) { return Reader{read_range, range}; }

int64_t read_all_at(int fd, char* buf, size_t size, int64_t offset,
                    size_t* done) {
  size_t got = 0;
  while (got < size) {
    int64_t n = platform_pread(fd, buf + got, size - got,
                               offset + static_cast<int64_t>(got));
    if (n < 0) {
      if (done != nullptr) *done = got;
      return -1;
    }
    // A short read just continues the loop; only 0 means the file's end.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

Reader memory_reader(MemoryInput* input) {
  // With a chunk of 0, read_memory would return 0, the end of the input, while bytes were left.
  if (input->chunk == 0) input->chunk = 1;
  return Reader{read_memory, input};
}

Sink fd_sink(int fd) {
  return Sink{write_fd, reinterpret_cast<void*>(static_cast<intptr_t>(fd))};
}

Sink text_sink(int fd) {
  return Sink{write_text, reinterpret_cast<void*>(static_cast<intptr_t>(fd))};
}

Sink string_sink(std::string* text) { return Sink{write_string, text}; }
