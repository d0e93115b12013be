#include "merge_steps.h"

#include "platform.h"

bool open_input(LineSource* s, const char* path, size_t keep_previous,
                Output* out, const Reporter* r) {
  if (!line_source_open(s, path, keep_previous, out)) {
    report_input_error(r, s);
    return false;
  }
  if (platform_same_file(s->fd, 1)) {
    report(r, "%s: input file is output file", quote_name(path).c_str());
    return false;
  }
  return true;
}
