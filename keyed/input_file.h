// An input of a program, open: the one way all three programs open what
// they read, with its size and the check that it is not where standard
// output goes.
#pragma once

#include <cstddef>
#include <cstdint>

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
/// it cannot be opened, or, where |writes_stdout|, it is the file standard
/// output goes to. The input must be closed either way.
bool input_open(InputFile* in, const char* path, size_t keep_previous,
                const Reporter* r, bool writes_stdout = true);
void input_close(InputFile* in);
