// Where bytes come from and where they go: a reader and a sink, each a
// function with a context. The programs read files and write descriptors;
// tests and fuzzers feed and catch memory through the same code paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Reads up to |size| bytes into |buf|: the count, 0 at the end of the
/// input, or -1 with errno set.
struct Reader {
  int64_t (*read)(void* context, char* buf, size_t size) = nullptr;
  void* context = nullptr;
};

/// Writes all |size| bytes, or returns false with errno set.
struct Sink {
  bool (*write)(void* context, const char* data, size_t size) = nullptr;
  void* context = nullptr;
};

/// Reads |fd| from its current offset to its end.
Reader fd_reader(int fd);

/// The bytes [offset, end) of a file, read with positioned reads, so that
/// several readers can share one descriptor.
struct FileRange {
  int fd = -1;
  int64_t offset = 0;
  int64_t end = 0;
  /// A read that takes in this offset fails with |fail_error|, once: a
  /// read error met there before, which a second read may not meet.
  int64_t fail_at = -1;
  int fail_error = 0;
  /// Where a read that failed started, and its errno; -1 if none did.
  int64_t failed_at = -1;
  int failed_error = 0;
};
Reader range_reader(FileRange* range);

/// Reads |size| bytes at |offset| of |fd| into |buf|, fewer only at the
/// file's end. Returns the bytes read, or -1 with errno set on a read
/// error; |done| (may be null) then gets the bytes read before it.
int64_t read_all_at(int fd, char* buf, size_t size, int64_t offset,
                    size_t* done = nullptr);

/// Memory handed out |chunk| bytes a read, as a pipe would.
struct MemoryInput {
  const char* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t chunk = 1;
};
Reader memory_reader(MemoryInput* input);

Sink fd_sink(int fd);
/// Text for a person, in UTF-8: as wide characters on a Windows console.
Sink text_sink(int fd);
/// Appends to |text|.
Sink string_sink(std::string* text);
