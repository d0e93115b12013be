// Temporary files and what removes them (temp_files.cc and signals.cc in
// posix/ and win32/): run files that have no name to leave behind, a
// result written beside its target and put in its place in one step, and
// the signals that remove that result's file on the way out.
#pragma once

#include <cstdint>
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
  /// The output is the input, and it cannot be replaced without the risk
  /// of losing its lines (output_file_open failed for that).
  bool unsafe_in_place = false;
  /// The output is the input, which has other names: they keep its lines
  /// as they were, the result takes this name alone. One of them found
  /// beside it, if any.
  unsigned long long names_left = 0;
  std::string name_left;
  /// The platform's own: the file the result becomes, what it is written
  /// beside, and how it gets there.
  std::string target;
  std::string temp;
  int kind = 0;
  int target_fd = -1;
  bool in_place = false;
};

/// Opens the output file |target| (|input_fd| the input's descriptor). A
/// device or a pipe is written directly; a link is followed, dangling or
/// not. Else the result goes to a new file beside the file it becomes,
/// with no name where the system allows, removed by any signal that ends
/// the process (on Windows, a console's Ctrl-C or close) until
/// output_file_finish or output_file_discard. An existing file must be one
/// the user may write; where a new file beside it would not keep its
/// owner, group, mode or other names, or its folder takes none, the
/// result is written into it at the end, from a new file in
/// |spare_folder| where need be. The input itself is only ever replaced
/// by a new file: where that cannot be done, false with unsafe_in_place.
/// Else false with errno set and f->blame set.
bool output_file_open(OutputFile* f, const char* target, int input_fd,
                      const std::string& spare_folder);

/// Puts the complete result where it goes: by a swap of names or a rename
/// over the file, or linked in its place, else written into it. Once it
/// is there, signals that end the process wait for good, so that the run
/// ends as it succeeded. False with errno and f->blame set; the result is
/// then gone, but for what was written into the file: a clean beginning
/// of it, cut at a line end (SIGKILL aside, which may cut it anywhere).
bool output_file_finish(OutputFile* f);

/// Closes the output and removes the result.
void output_file_discard(OutputFile* f);

/// Installs the signal handlers that remove the output's temporary file.
void remove_temporaries_on_signals();

/// Where the result starts in the regular file |fd| (standard output at an
/// offset), which a mapped input cut short cuts it back to, the parts
/// written beyond a missing one with it: a clean beginning, with no gap.
void set_output_start(int fd, int64_t offset);

/// Cuts the output back to where set_output_start says the result
/// starts, if it said so.
void cut_output_to_start();

/// What a mapping of the file |fd| that is cut short while it is read
/// ends the run with (a SIGBUS of the kernel's inside a mapping of
/// map_file_range; an in-page error on Windows): |message| on standard
/// error, then status 2, once the output's temporary file is gone. Each
/// input has its own, several at once (a merge sorts both of its inputs);
/// map_file_range maps only a file that has one, and reads any other. An
/// empty |message| forgets |fd|'s, once nothing of the file is mapped.
void set_cut_short_message(int fd, const std::string& message);
