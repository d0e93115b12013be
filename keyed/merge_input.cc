#include "merge_input.h"

#include <errno.h>

#include "line_source.h"
#include "messages.h"
#include "platform.h"

bool input_open(InputFile* in, const char* path, size_t keep_previous,
                const Reporter* r) {
  *in = InputFile();
  in->path = path;
  in->keep_previous = keep_previous;
  in->fd = platform_open_read(path);
  if (in->fd < 0) {
    report_path_error(r, path, errno);
    return false;
  }
  if (platform_same_file(in->fd, 1)) {
    report_input_is_output(r, path);
    return false;
  }
  in->size = platform_regular_file_size(in->fd);
  return true;
}

void input_close(InputFile* in) {
  if (in->fd >= 0) platform_close(in->fd);
  in->fd = -1;
}

bool line_source_start_input(LineSource* s, const InputFile& in, int64_t offset,
                             Output* flush) {
  bool ok = line_source_start(s, in.path, Reader(), kLineSourceCapacity,
                              in.keep_previous, flush);
  line_source_read_from(s, in.fd, in.size >= 0, offset);
  return ok;
}
