// What the tests share: files and folders, running a built program for its
// output, standard error and exit status, and running a merge in-process on
// inputs held in memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keyed/keyed_lines.h"
#include "keyed/merge_job.h"

namespace test {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
/// The names in a folder, sorted, but for the test runner's own.
std::vector<std::string> folder_entries(const std::string& path);

/// A fresh folder, removed with everything in it at the end of its scope.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const {
    return path + "/" + name;
  }
};

struct Result {
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
  /// The most memory it held at once (maximum resident set), in KiB.
  long peak_kib = -1;
};

/// Where standard output of a started program goes: |stdout_fd| when given,
/// else |stdout_path| when given, else a file that finish() reads back.
/// |close_stdout| starts it with standard output closed.
struct Launch {
  const char* stdout_path = nullptr;
  bool close_stdout = false;
  int stdout_fd = -1;
  /// Starts it with SIGPIPE blocked, so that a write to a closed pipe fails
  /// with EPIPE instead of ending it.
  bool block_sigpipe = false;
  /// A program still running after this many seconds is killed by SIGALRM,
  /// so a hang fails its test instead of stopping the suite.
  unsigned deadline = 60;
  /// Leaves the locale variables as they are, instead of LC_ALL=C.UTF-8.
  bool keep_locale = false;
  /// A limit on the size of files it writes, in bytes (ulimit -f), when
  /// not zero.
  unsigned long file_size_limit = 0;
  /// A limit on its address space in KiB (ulimit -v), when not zero.
  long memory_kib = 0;
};

/// Starts |command| in |dir| with standard input from /dev/null and SIGPIPE
/// ignored, as under some shells and services: the programs must restore it
/// themselves.
pid_t start(const std::vector<std::string>& command, const TempDir& dir,
            const Launch& how = Launch());
/// Waits for the program started in |dir| and collects what it left.
Result finish(pid_t pid, const TempDir& dir, bool read_stdout = true);
/// Whether |command| was a Wine run that ended before the program started,
/// by what it |said| (its standard error): then a note goes to the test log.
bool wine_did_not_start(const std::vector<std::string>& command,
                        const Result& r, const std::string& said);
/// Runs |command| to its end; standard output is read back unless it went
/// elsewhere. A Wine run that did not start is run once more.
Result run(const std::vector<std::string>& command, const TempDir& dir,
           const Launch& how = Launch());

/// Runs |merge| (called with both sources, the output and the reporter) on
/// two inputs in memory, read |chunk| bytes at a time into buffers that
/// start at |capacity| bytes, as the programs run it: the output is flushed
/// before every read and every message. The inputs are named l and r, the
/// program "merge".
/// Output and messages of a merge run in-process, caught in memory, as the
/// programs would print them: the output is flushed before every message.
/// The program is named "merge".
struct Capture {
  Result result;
  Output out;
  Reporter reporter;
  Capture() {
    output_open(&out, string_sink(&result.out), false);
    reporter.program = "merge";
    reporter.out = &out;
    reporter.err = string_sink(&result.err);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  /// What was caught, with |status|.
  Result finish(int status) {
    output_close(&out);
    result.status = status;
    return result;
  }
};

template <typename Merge>
Result run_merge(const std::string& left, const std::string& right,
                 size_t capacity, size_t chunk, Merge merge,
                 size_t keep_l = SIZE_MAX, size_t keep_r = SIZE_MAX) {
  Capture c;
  MemoryInput in_l{left.data(), left.size(), 0, chunk};
  MemoryInput in_r{right.data(), right.size(), 0, chunk};
  LineSource l, r;
  line_source_start(&l, "l", memory_reader(&in_l), capacity, keep_l, &c.out);
  line_source_start(&r, "r", memory_reader(&in_r), capacity, keep_r, &c.out);
  int status = merge(&l, &r, &c.out, &c.reporter);
  line_source_close(&l);
  line_source_close(&r);
  return c.finish(status);
}

/// Runs |job| on the files |path_l| and |path_r| as a program would: in one
/// pass, or with |parallel| as the parallel path's settings.
inline Result run_files(MergeJob job, const std::string& path_l,
                        const std::string& path_r,
                        const ParallelSettings* parallel = nullptr,
                        ParallelStats* stats = nullptr) {
  Capture c;
  if (parallel != nullptr) {
    job.settings = *parallel;
  } else {
    job.settings.threads = 1;
  }
  int status = run_merge_job(job, path_l.c_str(), path_r.c_str(), &c.out,
                             &c.reporter, stats);
  return c.finish(status);
}

/// |utf8| in Shift_JIS (code page 932), by the system's converter.
std::string to_shift_jis(const std::string& utf8);

}  // namespace test
