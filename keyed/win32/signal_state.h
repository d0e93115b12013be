// What the console handler and the handler of in-page errors (signals.cc)
// share with the code that maps inputs (memory.cc) and writes the output's
// temporary file (temp_files.cc). Internal to the Windows side of the
// platform layer.
#pragma once

#include <cstdint>

#include "windows_api.h"

/// The output's temporary file, for the console handler, which runs on a
/// thread of its own while the program goes on: the name is complete
/// before the descriptor says it is there, and whoever takes the
/// descriptor (-1 for none) closes and removes the file.
extern wchar_t g_output_temp[32768];
extern volatile LONG g_output_fd;
/// Held by whoever takes the descriptor while it closes the file and
/// removes it or puts it in its place: one that finds the descriptor taken
/// knows, once it holds the lock, that the file is gone or in its place.
extern SRWLOCK g_output_lock;

/// Set once the result is in place: a Ctrl-C or a close of the console
/// then comes too late to matter, and the run ends as it succeeded.
extern volatile LONG g_result_placed;

/// The writes at an offset under way, on any thread, and whether they are
/// stopped: the handler of a cut input stops them before it cuts standard
/// output back, as the parts past the cut would leave a gap.
extern volatile LONG g_writes_at_under_way;
extern volatile LONG g_writes_at_stopped;

/// Tells the handler of in-page errors that [begin, end) views the file
/// of |fd| (its handle |file|) up to |file_end| in it; or forgets the view
/// at |begin|. False, and nothing noted, where no slot is free or |fd| has
/// no message for a cut (set_cut_short_message): the file is read then.
bool note_view(int fd, HANDLE file, const char* begin, const char* end,
               int64_t file_end);
void forget_view(const char* begin);

/// The handler of in-page errors in the views noted, which map_file_range
/// installs.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info);
