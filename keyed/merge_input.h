// One input of a merge, open. Every read of a regular file states its
// offset, so no path depends on where another left a descriptor's file
// pointer (Windows moves it on a positioned read too).
#pragma once

#include <cstddef>
#include <cstdint>

struct LineSource;
struct Output;
struct Reporter;

struct InputFile {
  const char* path = "";
  int fd = -1;
  /// The size it reported when opened, where it is a regular file; -1 for
  /// a pipe, a terminal, a device.
  int64_t size = -1;
  /// Bytes of each line kept readable once the next is read: its key.
  size_t keep_previous = SIZE_MAX;
};

/// Opens |path| as an input of the program, reporting why it cannot be one:
/// it cannot be opened, or it is the file standard output goes to. The
/// input must be closed either way.
bool input_open(InputFile* in, const char* path, size_t keep_previous,
                const Reporter* r);
void input_close(InputFile* in);

/// Starts |s| on |in| from |offset|: positioned reads on a regular file,
/// plain reads on anything else (where |offset| must be 0). The source
/// does not own the descriptor.
bool line_source_start_input(LineSource* s, const InputFile& in, int64_t offset,
                             Output* flush);
