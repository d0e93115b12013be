/*
 * Opens an input in steps, reporting the one that fails. The descriptor stays in the InputFile
 * even when the input is refused, so input_close releases it on every path.
 */
#include "input_file.h"

#include <errno.h>

#include "messages.h"
#include "platform.h"

bool input_open(InputFile* in, const char* path, size_t keep_previous,
                const Reporter* r, bool writes_stdout) {
  *in = InputFile();
  in->path = path;
  in->keep_previous = keep_previous;
  in->fd = platform_open_read(path);
  if (in->fd < 0) {
    report_path_error(r, path, errno);
    return false;
  }
  if (writes_stdout && platform_same_file(in->fd, 1)) {
    report_input_is_output(r, path);
    return false;
  }
  in->size = platform_regular_file_size(in->fd);
  return true;
}

void input_close(InputFile* in) {
  if (in->fd >= 0) platform_close(in->fd);
  // Makes a second close do nothing.
  in->fd = -1;
}
