// The few places where Linux and Windows differ: opening, reading and
// writing raw bytes, the line end written after every result line, the
// user's locale, threads and the heap. keyed/posix/ and keyed/win32/ each
// hold one side, a file for each concept; the build picks one folder.
// Memory beyond the heap is in platform_memory.h, temporary files and the
// signals that remove them in platform_temp.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "user_locale.h"

#ifdef _WIN32
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif
inline constexpr size_t kLineEndSize = sizeof(kLineEnd) - 1;

/// On Windows, replaces the operands with the wide-character command line
/// (wildcards expanded) in UTF-8, so that every file name survives; the
/// paths the programs pass around are UTF-8 there. Elsewhere does nothing.
void platform_init_args(int* argc, char*** argv);

/// Opens |path| for reading raw bytes. Returns the descriptor, or -1 with
/// errno set (a directory fails with EISDIR).
int platform_open_read(const char* path);

/// Opens |path| for writing raw bytes, as a shell's > would but without
/// cutting it: a file that is not there is made, and |made| then set.
/// -1 with errno set.
int platform_open_write(const char* path, bool* made);

/// Removes the file |path|; false, errno set, where it cannot.
bool platform_remove(const char* path);

/// Reads up to |size| bytes; returns the count, 0 at end, -1 with errno set.
/// Retries on EINTR.
int64_t platform_read(int fd, char* buf, size_t size);

/// Reads up to |size| bytes at |offset|, leaving the file offset alone for
/// other readers of the same descriptor.
int64_t platform_pread(int fd, char* buf, size_t size, int64_t offset);

/// Writes all |size| bytes; false with errno set on failure.
bool platform_write_all(int fd, const char* buf, size_t size);

/// Where writes to |fd| go next, when it is a regular file that takes
/// writes at an offset (not opened to append); else -1.
int64_t platform_write_offset(int fd);

/// Writes all |size| bytes at |offset|; false with errno set.
bool platform_write_all_at(int fd, const char* buf, size_t size,
                           int64_t offset);

/// Moves the offset of |fd| to |offset|.
bool platform_seek(int fd, int64_t offset);

/// Cuts the regular file |fd| to |size| bytes.
bool platform_truncate(int fd, int64_t size);

/// Asks the file system for the blocks of [offset, end) of |fd| before
/// they are written, its size unchanged: a hint, where none is taken.
void platform_reserve(int fd, int64_t offset, int64_t end);

/// Gives the file system back the whole pages of |fd| within [offset,
/// end), which read as zeros after, the file's size unchanged: bytes read
/// already need no room in the file or its cache. False where the system
/// cannot.
bool platform_discard(int fd, int64_t offset, int64_t end);

/// Writes UTF-8 text meant for a person: on a Windows console as wide
/// characters, whatever its code page; elsewhere the bytes as they are.
bool platform_write_text(int fd, const char* utf8, size_t size);

void platform_close(int fd);

/// The size of |fd| when it is a regular file, else -1.
int64_t platform_regular_file_size(int fd);

/// The processors this process may run on (its affinity mask).
int platform_processor_count();

/// Hands the free memory the heap still holds back to the system, where
/// the allocator keeps it (glibc): what follows may need the room under a
/// memory limit.
void platform_release_free_memory();

/// A running thread, from platform_thread_start.
struct PlatformThread;

/// Runs |body(arg)| on a thread of its own. Null when no thread can be had
/// (no memory, too many threads): then nothing runs. What the thread takes
/// (its stack) goes back to the system at the join; on Windows, which has
/// no limit on a process's address space, the thread is kept for the next
/// start instead.
PlatformThread* platform_thread_start(void (*body)(void*), void* arg);

/// The address space the stack of each thread takes: enough for the
/// merges, several times over; sanitizers need more. (Windows threads take
/// the system's default.)
inline constexpr size_t kThreadStackBytes = size_t{8} << 20;

/// Waits for |thread| to end, and frees it.
void platform_thread_join(PlatformThread* thread);

/// Whether |output_fd| is a regular file and the same file as |input_fd|:
/// writing there would feed the input, for ever.
bool platform_same_file(int input_fd, int output_fd);

/// Whether |a| and |b| are one object that lines written to one would
/// reach through the other: one file, or one pipe, FIFO or device other
/// than the null device, which discards whatever it is given.
bool platform_same_object(int a, int b);

/// Makes a write to a pipe whose reader left fail with EPIPE instead of
/// ending the process, for the run's whole life: a class file's reader
/// leaving is then reported, and the other files are still written.
void platform_write_through_broken_pipes();

/// Ends the process as a reader leaving standard output ends it where
/// writes went on through broken pipes; returns where that cannot be done.
void platform_end_by_broken_pipe();

/// A reader that leaves early ends the process by SIGPIPE where there is
/// one; where a write sees the closed pipe (SIGPIPE blocked), that is a
/// write error like any other. Windows has no SIGPIPE: there the end is
/// quiet too.
#ifdef _WIN32
inline constexpr bool kBrokenPipeIsQuiet = true;
#else
inline constexpr bool kBrokenPipeIsQuiet = false;
#endif

/// Windows: a console takes text as wide characters whatever its code
/// page, and commands are quoted for its command prompt.
#ifdef _WIN32
inline constexpr bool kPlatformWindows = true;
#else
inline constexpr bool kPlatformWindows = false;
#endif

/// |utf8| in the system's ANSI code page, where text outside a console is
/// in it (Windows); false where there is no such page, or it cannot say.
bool platform_utf8_to_ansi(const char* utf8, std::string* ansi);

/// Whether the system's own sort command can sort by byte positions
/// (Windows' cannot): the order messages then give the command, else point
/// to the README.
#ifdef _WIN32
inline constexpr bool kHasByteSort = false;
#else
inline constexpr bool kHasByteSort = true;
#endif

bool platform_is_terminal(int fd);

/// Whether |a| and |b| are both on one terminal (a process has one console
/// on Windows), where what goes to one shows among what goes to the other.
bool platform_same_terminal(int a, int b);

/// On Linux from the locale's name (LC_ALL, then LC_MESSAGES or LC_CTYPE,
/// then LANG); on Windows from the user's UI language and the ANSI code
/// page.
UserLocale platform_user_locale();

/// Puts standard output into raw byte mode and restores the default
/// SIGPIPE action, so that a reader who leaves early ends us quietly; a
/// write past a file size limit fails as a write error instead of ending
/// us by SIGXFSZ.
void platform_init_stdout();
