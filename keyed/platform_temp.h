// Temporary files and what removes them (temp_files.cc and signals.cc in
// posix/ and win32/): run files that have no name to leave behind, a
// result written beside its target and put in its place in one step, and
// the signals that remove that result's file on the way out.
#pragma once

#include <string>

/// TMPDIR, else /tmp; the user's temp folder on Windows.
std::string default_temp_folder();

/// A new file in |folder| for the sorted runs, open for reading and
/// writing, that has no name left (or loses it when closed), so that no
/// way out leaves it behind. -1 with errno set.
int create_run_file(const std::string& folder);

/// Whether |output| names no regular file but the very pipe or device
/// |input_fd| reads (sidesort K /dev/stdin /dev/stdin).
bool output_is_input_stream(const char* output, int input_fd);

/// The output file while the result is written, and how the result takes
/// its place once it is complete.
struct OutputFile {
  /// Where the result is written.
  int fd = -1;
  /// What the last failure is about: the output file, or its folder.
  std::string blame;
  /// The platform's own: the file the result becomes, what it is written
  /// beside, and how it gets there.
  std::string target;
  std::string temp;
  int kind = 0;
  int target_fd = -1;
};

/// Opens the output file |target|. A device or a pipe is written directly;
/// a link is followed, dangling or not. Else the result goes to a new file
/// beside the file it becomes, with no name where the system allows,
/// removed by any signal that ends the process (on Windows, a console's
/// Ctrl-C or close) until output_file_finish or output_file_discard. An
/// existing file must be one the user may write. False with errno set and
/// f->blame set.
bool output_file_open(OutputFile* f, const char* target);

/// Puts the complete result where it goes: renamed over the file or linked
/// in its place where that keeps its owner, group, mode and other names,
/// else written into it. False with errno and f->blame set; the result is
/// then gone, but for what was written into the file: a clean beginning
/// of it.
bool output_file_finish(OutputFile* f);

/// Closes the output and removes the result.
void output_file_discard(OutputFile* f);

/// Installs the signal handlers that remove the output's temporary file.
void remove_temporaries_on_signals();

/// What a mapped file that is cut short while it is read ends the run
/// with (a SIGBUS of the kernel's inside a mapping of map_file_range):
/// |message| on standard error, then status 2, once the output's temporary
/// file is gone.
void set_cut_short_message(const std::string& message);
