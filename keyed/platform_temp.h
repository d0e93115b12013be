// Temporary files and what removes them (platform_posix.cc,
// platform_win32.cc): run files that have no name to leave behind, a
// result written beside its target and renamed over it in one step, and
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

/// A new file beside |target| for the result, with the permissions
/// |target| has if it exists. Removed on SIGINT, SIGTERM, SIGHUP, SIGQUIT
/// and SIGBUS (on Windows, a console's Ctrl-C or close) until
/// finish_output or discard_output. -1 with errno set.
int create_output_beside(const char* target, std::string* temp_path);

/// Closes |fd| and renames |temp_path| over |target|. False with errno set;
/// the temporary file is then removed.
bool finish_output(int fd, const std::string& temp_path, const char* target);

/// Closes |fd| and removes |temp_path|.
void discard_output(int fd, const std::string& temp_path);

/// Installs the signal handlers that remove the output's temporary file.
void remove_temporaries_on_signals();

/// What a mapped file that is cut short while it is read ends the run
/// with (SIGBUS): |message| on standard error, then status 2, once the
/// output's temporary file is gone.
void set_cut_short_message(const std::string& message);
