// The input, read a window at a time: the bytes the next chunk is cut
// from, mapped or read side by side into memory of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "keyed/platform_memory.h"

/// The input, a window at a time: mapped where all the rest fits in one,
/// else read into memory of our own.
// Memory a process touches first is slow here where it was not in use
// just before, as after a large sort: 320 MB took 250-370 ms then, against
// 20 ms right after a run of our own. A mapped file's pages are there
// already. The lines of a mapping are reached through small pages, which
// cost about as much again, but alike every time; read in windows, the
// runs reuse their memory.
struct WindowedInput {
  /// Not ours to close.
  int fd = -1;
  /// A regular file's size when opened, read at offsets, side by side; -1
  /// for a pipe or a device, read as it comes.
  int64_t size = -1;
  int threads = 1;
  /// The file offset of the window's first byte.
  int64_t offset = 0;
  char* buf = nullptr;
  size_t buf_capacity = 0;
  size_t buf_size = 0;
  /// A pipe's window begins here in buf: what is before it is consumed.
  size_t buf_start = 0;
  /// Where in buf the lines a pipe holds back may begin: those before it
  /// have as many lines after them.
  size_t held_from = 0;
  /// buf came from allocate_pages.
  bool pages = false;
  MappedView view;
  bool map_tried = false;
  bool eof = false;
  int error = 0;
  bool cut_short = false;
  /// Lines at the input's end held back from the windows (a trailer): on
  /// a pipe the last ones are only known once it ends. Taken into |held|
  /// then, or found short (|held_short|, with the lines there were in
  /// |held_lines|).
  uint64_t hold_lines = 0;
  std::string held;
  uint64_t held_lines = 0;
  bool held_short = false;
  /// The input ended at a 0x1A with bytes after it, among the lines held
  /// back or after them: the 0x1A's line, counted from the first of them;
  /// 0 where none did. Told once the data before them are read.
  uint64_t end_byte_line = 0;
};

/// Lets go of the pages of a mapped input, read no more, |threads| side by
/// side: unmapping 192 MB took 7 ms of one thread.
void input_drop_pages(const WindowedInput* in, int threads);

/// Makes the input's bytes from the current offset on available, up to
/// |want| of them (more where lines are held back). False on a read error
/// (|error| set), where the file was cut short since it was opened
/// (|cut_short|), or where it held fewer lines than were to be held back
/// (|held_short|).
bool input_window(WindowedInput* in, size_t want, const char** data, size_t* n,
                  bool* at_end);

/// Moves past the first |bytes| of the window.
void input_consume(WindowedInput* in, size_t bytes);

/// Gives the window's memory back; the next window starts afresh.
void input_release_buffer(WindowedInput* in);

/// Whether the mapped input is shorter than when it was opened: its bytes
/// past the new end then read as zeros up to the end of their page, raise
/// SIGBUS beyond it, and make a write straight from them fail with EFAULT.
bool mapped_input_cut(const WindowedInput* in);
