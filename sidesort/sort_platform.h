// What sidesort needs of the system beyond the keyed library: a view of a
// file's bytes without a copy, memory in large pages, writes at an offset,
// temporary files that go away on every way out, and replacing a file in
// one step.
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

/// Maps a range of |fd|. False where the file cannot be mapped (a pipe, or
/// a platform that reads instead): the caller then reads.
bool map_file_range(int fd, int64_t offset, size_t size, MappedView* view);
void unmap_file_range(MappedView* view);

/// What a mapped file that is cut short while it is read ends the run
/// with (SIGBUS): |message| on standard error, then status 2, once the
/// output's temporary file is gone.
void set_cut_short_message(const std::string& message);

/// Where writes to |fd| go next, when it is a regular file that takes
/// writes at an offset (not opened to append); else -1.
int64_t file_write_offset(int fd);

/// Writes all |size| bytes at |offset|; false with errno set.
bool write_file_at(int fd, const char* data, size_t size, int64_t offset);

/// Moves the offset of |fd| to |offset|.
bool set_file_offset(int fd, int64_t offset);

/// Memory for a large array, in huge pages where the system has them:
/// touching fresh memory a small page at a time cost here 40 times as
/// much (800 ms for 128 MiB, against 20). Null when there is none.
void* allocate_pages(size_t size);
void free_pages(void* pages, size_t size);

/// TMPDIR, else /tmp; the user's temp folder on Windows.
std::string default_temp_folder();

/// The memory installed, or 0 when unknown.
uint64_t physical_memory_bytes();

/// A new file in |folder| for the sorted runs, open for reading and
/// writing, that has no name left (or loses it when closed), so that no
/// way out leaves it behind. -1 with errno set.
int create_run_file(const std::string& folder);

/// Whether |output| names no regular file but the very pipe or device
/// |input_fd| reads (sidesort K /dev/stdin /dev/stdin).
bool output_is_input_stream(const char* output, int input_fd);

/// A new file beside |target| for the result, with the permissions
/// |target| has if it exists. Removed on SIGINT, SIGTERM and SIGHUP (a
/// console's Ctrl-C or close on Windows) until finish_output or
/// discard_output. -1 with errno set.
int create_output_beside(const char* target, std::string* temp_path);

/// Closes |fd| and renames |temp_path| over |target|. False with errno set;
/// the temporary file is then removed.
bool finish_output(int fd, const std::string& temp_path, const char* target);

/// Closes |fd| and removes |temp_path|.
void discard_output(int fd, const std::string& temp_path);

/// Installs the signal handlers that remove the output's temporary file.
void remove_temporaries_on_signals();
