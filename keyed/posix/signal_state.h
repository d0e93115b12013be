// What the signal handler (signals.cc) shares with the code that maps
// inputs (memory.cc) and names the output's temporary file
// (temp_files.cc). Internal to the POSIX side of the platform layer.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

/// The one temporary file with a name, where the file system gives no
/// unnamed ones: read by the signal handler, so a plain array that is
/// complete before the flag says it is there.
extern char g_output_temp[4096];
extern volatile sig_atomic_t g_output_temp_set;

/// The file the result is being written into, and how much of it is a
/// clean beginning of the result: where a signal ends the run meanwhile,
/// the handler cuts the file there. -1: none.
extern volatile sig_atomic_t g_into_fd;
extern std::atomic<int64_t> g_into_clean;

/// The writes at an offset under way, on any thread.
extern std::atomic<int> g_writes_at_under_way;

/// Tells the SIGBUS handler that [base, base + size) maps the input |fd|,
/// or (|mapped| false) no longer does. False, and nothing noted, where no
/// slot is free or |fd| has no message for a cut (set_cut_short_message):
/// the file is read then.
bool note_mapped(int fd, const void* base, size_t size, bool mapped);

/// Blocks the signals whose handler removes the temporary file, while the
/// file gets or loses its name; restore_signals puts back |old|.
void block_cleanup_signals(sigset_t* old);
void restore_signals(const sigset_t* old);
