#include "class_outputs.h"

#include <errno.h>

#include <cstring>
#include <string>

#include "byte_io.h"
#include "input_file.h"
#include "messages.h"
#include "platform.h"

bool class_files_named(const ClassOutputs* c) {
  for (const char* path : c->paths) {
    if (path != nullptr) return true;
  }
  return false;
}

namespace {

// The class before |i| whose file is |i|'s; -1 if none.
int earlier_class(const ClassOutputs* c, int i) {
  for (int j = 0; j < i; ++j) {
    if (c->paths[j] != nullptr && platform_same_object(c->fds[j], c->fds[i])) {
      return j;
    }
  }
  return -1;
}

// Refuses the file of class |i| where it is another class's, an input's
// (standard input's too), standard error's or, with |stdout_carries|,
// standard output's: pipes and devices as well as files, since lines
// written there would come back in, mix or never be read. False, reported,
// if so.
bool refuse_shared(const ClassOutputs* c, int i, const InputFile& left,
                   const InputFile& right, bool stdout_carries,
                   const Reporter* r) {
  int fd = c->fds[i];
  int j = earlier_class(c, i);
  if (j >= 0) {
    report_one_file_for_two_classes(r, c->paths[i], c->options[j],
                                    c->options[i]);
    return false;
  }
  if (platform_same_object(left.fd, fd) || platform_same_object(right.fd, fd) ||
      platform_same_object(0, fd)) {
    report_input_is_output(r, c->paths[i]);
    return false;
  }
  if (stdout_carries && platform_same_object(1, fd)) {
    report_class_file_is_stdout(r, c->paths[i], c->options[i]);
    return false;
  }
  if (platform_same_object(2, fd)) {
    report_class_file_is_stderr(r, c->paths[i], c->options[i]);
    return false;
  }
  return true;
}

void close_all(ClassOutputs* c) {
  for (int& fd : c->fds) {
    if (fd >= 0) platform_close(fd);
    fd = -1;
  }
}

// Closes every class file and removes those this run made: a refused run
// leaves none behind. All are closed first: Windows removes no file that
// is open, under another name too.
void give_up(ClassOutputs* c) {
  close_all(c);
  for (int i = 0; i < kClassCount; ++i) {
    if (c->made[i]) platform_remove(c->paths[i]);
    c->made[i] = false;
  }
}

}  // namespace

bool class_files_open(ClassOutputs* c, const InputFile& left,
                      const InputFile& right, bool stdout_carries,
                      const Reporter* r) {
  for (int i = 0; i < kClassCount; ++i) {
    if (c->paths[i] == nullptr) continue;
    c->fds[i] = platform_open_write(c->paths[i], &c->made[i]);
    if (c->fds[i] < 0) {
      report_path_error(r, c->paths[i], errno);
      give_up(c);
      return false;
    }
  }
  for (int i = 0; i < kClassCount; ++i) {
    if (c->paths[i] != nullptr &&
        !refuse_shared(c, i, left, right, stdout_carries, r)) {
      give_up(c);
      return false;
    }
  }
  // Only now is what the files held given up, as a shell's > gives it up.
  for (int i = 0; i < kClassCount; ++i) {
    if (c->paths[i] == nullptr) continue;
    if ((platform_regular_file_size(c->fds[i]) > 0 &&
         !platform_truncate(c->fds[i], 0)) ||
        !output_open(&c->outs[i], fd_sink(c->fds[i]), false)) {
      report_path_error(r, c->paths[i], errno);
      class_files_close(c, nullptr);
      return false;
    }
  }
  if (class_files_named(c)) platform_write_through_broken_pipes();
  return true;
}

bool class_files_close(ClassOutputs* c, const Reporter* r) {
  bool ok = true;
  for (int i = 0; i < kClassCount; ++i) {
    if (c->outs[i].buf != nullptr && !output_close(&c->outs[i])) {
      if (r != nullptr) report_path_error(r, c->paths[i], c->outs[i].error);
      ok = false;
    }
  }
  close_all(c);
  return ok;
}

void class_files_take(ClassOutputs* c, const char* const* paths,
                      const char* const* options) {
  for (int i = 0; i < kClassCount; ++i) {
    c->paths[i] = paths[i];
    c->options[i] = options[i];
  }
}

bool write_counts(const Reporter* r,
                  const std::vector<std::pair<const char*, uint64_t>>& counts) {
  if (r->out != nullptr && !output_flush(r->out) &&
      !reader_left_others_go_on(r->out)) {
    return false;
  }
  std::string line = r->program;
  line += ':';
  for (const auto& count : counts) {
    line += ' ';
    line += count.first;
    line += ' ';
    line += std::to_string(count.second);
  }
  line += kLineEnd;
  return r->err.write(r->err.context, line.data(), line.size());
}
