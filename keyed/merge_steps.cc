/*
 * Opens an input, then refuses it when it is the very file on descriptor 1, reporting either
 * failure itself.
 */
#include "merge_steps.h"

#include "platform.h"

bool open_input(LineSource* s, const char* path, size_t keep_previous,
                Output* out, const Reporter* r) {
  if (!line_source_open(s, path, keep_previous, out)) {
    report_input_error(r, s);
    return false;
  }
  if (platform_same_file(s->fd, 1)) {
    report_input_is_output(r, path);
    return false;
  }
  return true;
}
