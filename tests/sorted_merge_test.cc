// --sort in the merges: the built programs on unsorted files and pipes
// print, byte for byte and with the same status, what sidesort followed by
// the merge prints; the sort's temporary folder is left as it was found.
// The parallel path's own are in parallel_test.cc.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::read_file;
using test::Result;
using test::TempDir;
using test::write_file;

// |count| lines with keys of 4 digits at bytes 0-3 in a random order, a
// tag after; |repeat| gives keys that repeat.
std::string shuffled(int count, unsigned seed, bool repeat,
                     const char* end = "\n") {
  std::mt19937 rng(seed);
  std::string text;
  char line[64];
  for (int i = 0; i < count; ++i) {
    unsigned key = static_cast<unsigned>(
        repeat ? rng() % 50 : (rng() % 5000) * 2 + seed % 2);
    std::snprintf(line, sizeof line, "%04u %c%d%s", key,
                  static_cast<char>('a' + rng() % 3), i, end);
    text += line;
  }
  return text;
}

// The merges' options, and sidesort's for each side.
struct Input {
  const char* name;
  std::vector<std::string> options;
  std::string left, right;
  std::vector<std::string> frame_l = {}, frame_r = {};
};

// The sidecmp lines are unique by key but for the one case that shows a
// duplicate key is still told.
std::vector<Input> inputs() {
  std::string unique_l = shuffled(300, 2, false);
  std::string unique_r = shuffled(300, 4, false);
  // The same keys on both sides: tags that differ, and some alike.
  std::string sorted_l, scattered_l;
  for (int i = 0; i < 200; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%04d x%d\n", i * 3, i % 7);
    sorted_l += line;
    int k = i * 73 % 200;
    std::snprintf(line, sizeof line, "%04d x%d\n", k * 3, k % 7);
    scattered_l += line;
  }
  // Records that sidesort names as a possible header and trailer: in
  // order on the left, where --sort merges the file as it is.
  std::string head = "0 HDR 20261201\n", tail = "T 00000200\n";
  return {
      {"shuffled", {}, unique_l, unique_r},
      {"one side in order already", {}, sorted_l, unique_r},
      {"CR LF, no line end at the end",
       {},
       shuffled(200, 6, false, "\r\n") + "9999 z",
       shuffled(200, 8, false, "\r\n")},
      {"header and trailer lines",
       {"--header=2,1", "--trailer=1"},
       "H1\nH2\n" + unique_l + "T\n",
       "H\n" + unique_r + "T\n",
       {"--header=2", "--trailer=1"},
       {"--header=1", "--trailer=1"}},
      {"in order already, between a header and a trailer",
       {"--header=1", "--trailer=1"},
       "H\n" + sorted_l + "T\n",
       "H\n" + sorted_l + "T\n",
       {"--header=1", "--trailer=1"},
       {"--header=1", "--trailer=1"}},
      {"repeated keys", {}, shuffled(300, 10, true), shuffled(300, 12, true)},
      {"a header and a trailer record left among the data",
       {},
       head + sorted_l + tail,
       head + scattered_l + tail},
  };
}

std::vector<std::string> with(std::vector<std::string> a,
                              const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// |err| of sidesort as |program| says it.
std::string in_name_of(std::string err, const std::string& program) {
  const std::string from = "sidesort: ";
  for (size_t at = 0; (at = err.find(from, at)) != std::string::npos;) {
    err.replace(at, from.size(), program + ": ");
    at += program.size() + 2;
  }
  return err;
}

// Runs |program| with --sort and |sort| (-S, -T), then |operands| on l.txt
// and r.txt; and without them on copies that sidesort wrote first: both
// alike. What sidesort said of each input follows what the merge said.
void expect_as_sorted_first(const TempDir& dir, const std::string& program,
                            const Input& in,
                            const std::vector<std::string>& sort,
                            const std::vector<std::string>& operands) {
  std::vector<std::string> key = {"0", "4"};
  Result sorted_l =
      run("sidesort", with(with(in.frame_l, key), {"l.txt", "ls.txt"}), dir);
  ASSERT_EQ(0, sorted_l.status) << sorted_l.err;
  Result sorted_r =
      run("sidesort", with(with(in.frame_r, key), {"r.txt", "rs.txt"}), dir);
  ASSERT_EQ(0, sorted_r.status) << sorted_r.err;
  std::vector<std::string> on_sorted;
  for (const std::string& o : operands) {
    on_sorted.push_back(o == "l.txt" ? "ls.txt" : o == "r.txt" ? "rs.txt" : o);
  }
  Result want = run(program, with(in.options, on_sorted), dir);
  Result got = run(program, with(with(sort, in.options), operands), dir);
  EXPECT_EQ(want.status, got.status) << got.err;
  EXPECT_TRUE(want.out == got.out) << want.out << "\n---\n" << got.out;
  if (want.err.empty()) {
    std::string said = in_name_of(sorted_l.err, program);
    if (sorted_r.err != sorted_l.err) said += in_name_of(sorted_r.err, program);
    EXPECT_EQ(said, got.err);
  }
}

// In memory and in runs on the temporary folder, each program and mode:
// the output of the merge on what sidesort writes.
TEST(SortedMerge, AsSidesortThenTheMerge) {
  if (g_sidesort.empty()) GTEST_SKIP() << "no sidesort to run";
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    TempDir dir;
    write_file(dir / "l.txt", in.left);
    write_file(dir / "r.txt", in.right);
    ASSERT_EQ(0, mkdir((dir / "tmp").c_str(), 0700));
    const std::vector<std::string> budgets[] = {
        {"--sort"}, {"--sort", "-S", "2K", "-T", dir / "tmp"}};
    for (const std::vector<std::string>& sort : budgets) {
      for (const char* mode : {"", "3"}) {
        std::vector<std::string> cmp = {"0", "4", "l.txt", "r.txt"};
        if (*mode != '\0') cmp.push_back(mode);
        expect_as_sorted_first(dir, "sidecmp", in, sort, cmp);
      }
      for (const char* mode : {"1", "2"}) {
        expect_as_sorted_first(dir, "sidepick", in, sort,
                               {"0", "4", "l.txt", "0", "r.txt", mode});
      }
      EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
    }
  }
}

// The duplicate key is told, of the input by its name, and the classes,
// counts and exit status come as from sorted files.
TEST(SortedMerge, DuplicateKeysClassesAndCounts) {
  TempDir dir;
  write_file(dir / "l.txt", "003 c\n001 a\n002 b\n002 b\n");
  write_file(dir / "r.txt", "004 d\n001 a\n002 x\n");
  Result dup = run("sidecmp", {"--sort", "0", "3", "l.txt", "r.txt"}, dir);
  EXPECT_EQ(2, dup.status);
  EXPECT_NE(std::string::npos,
            dup.err.find("sidecmp: l.txt:3: duplicate key \"002\""))
      << dup.err;
  write_file(dir / "l.txt", "003 c\n001 a\n002 b\n");
  Result r = run("sidecmp",
                 {"--sort", "--counts", "--exit-code", "--same=s.txt",
                  "--different=d.txt", "0", "3", "l.txt", "r.txt", "0"},
                 dir);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(with_line_ends("003 c\n"), r.out);
  EXPECT_EQ(with_line_ends("001 a\n"), read_file(dir / "s.txt"));
  EXPECT_EQ(with_line_ends("002 b | 002 x\n"), read_file(dir / "d.txt"));
  EXPECT_EQ(
      with_line_ends("sidecmp: left-only 1 right-only 1 same 1 different 1\n"),
      r.err);
}

// |count| lines of about 50 bytes, unique keys of 10 digits at bytes 0-9
// in a scattered order, numbered from |first|.
std::string scattered(uint32_t first, uint32_t count) {
  std::string text;
  char line[64];
  for (uint32_t i = first; i < first + count; ++i) {
    std::snprintf(line, sizeof line, "%010u a line of the ledger %017u\n",
                  static_cast<unsigned>(i * 2654435761u), i);
    text += line;
  }
  return text;
}

// Two inputs four times the budget together, sorted at once in runs: the
// sorts' buffers beside their share (the ring to the merge, what each
// thread writes through) come out of the budget, so the peak stays within
// it, what the program holds anyway and a little more, on one, two and
// all processors.
TEST(SortedMerge, PeakWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers hold memory of their own";
#endif
  if (g_windows) GTEST_SKIP() << "taskset and the peak are Linux's";
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "tmp").c_str(), 0700));
  const long budget_kib = 8 << 10;
  const uint32_t lines = (budget_kib << 10) * 2 / 50;
  write_file(dir / "l.txt", scattered(0, lines));
  write_file(dir / "r.txt", scattered(lines / 10, lines));
  write_file(dir / "one.txt", scattered(0, 1));
  // What the program holds anyway: a merge of one line, nothing sorted.
  Result own = test::run(
      command("sidecmp", {"0", "10", "one.txt", "one.txt", "0"}), dir);
  ASSERT_EQ(0, own.status) << own.err;
  std::vector<int> cpus = processors();
  std::string first = std::to_string(cpus.empty() ? 0 : cpus[0]);
  std::string two =
      cpus.size() > 1 ? first + "," + std::to_string(cpus[1]) : first;
  std::string want;
  for (const std::vector<std::string>& on :
       std::vector<std::vector<std::string>>{
           {"taskset", "-c", first}, {"taskset", "-c", two}, {}}) {
    SCOPED_TRACE(on.empty() ? "all processors" : on.back());
    std::vector<std::string> words = on;
    std::vector<std::string> program = command(
        "sidecmp", {"--sort", "-S", std::to_string(budget_kib) + "K", "-T",
                    dir / "tmp", "0", "10", "l.txt", "r.txt", "0"});
    words.insert(words.end(), program.begin(), program.end());
    Result r = test::run(words, dir);
    ASSERT_EQ(0, r.status) << r.err;
    if (want.empty()) want = r.out;
    EXPECT_TRUE(r.out == want);
    EXPECT_EQ(want.size(), 50u * (lines / 10));
    EXPECT_LE(r.peak_kib, budget_kib + own.peak_kib + 2048)
        << "its own peak " << own.peak_kib << " KiB";
  }
}

// Two framed CR LF ledgers that mostly agree, as the monthly job has them,
// with a line of each class every fifty, and a master list of a tenth of
// their keys, some twice: --sort classes every line by key and sorts only
// the lines printed (in partitions, or from one table of few left lines);
// its output, class files, counts and status are those of the merge on
// what sidesort writes, on one, two and all processors.
TEST(SortedMerge, FewLinesPrintedAsSidesortThenTheMerge) {
  TempDir dir;
  std::string l = "H\r\n", r = "H\r\n", m = "H\r\n";
  char line[64];
  for (uint32_t i = 0; i < 70000; ++i) {
    unsigned key = static_cast<unsigned>(i * 2654435761u);
    std::snprintf(line, sizeof line, "%010u a line of the ledger %017u\r\n",
                  key, i);
    if (i % 50 != 1) l += line;
    if (i % 10 == 3) m += line;
    if (i % 20 == 3) m += line;
    if (i % 50 == 2) line[12] = 'A';
    if (i % 50 != 0) r += line;
  }
  write_file(dir / "l.txt", l + "T\r\n");
  write_file(dir / "r.txt", r + "T\r\n");
  write_file(dir / "m.txt", m + "T\r\n");
  std::vector<std::string> frame = {"--header=1", "--trailer=1"};
  for (const char* side : {"l", "r", "m"}) {
    std::string in = std::string(side) + ".txt";
    Result sorted =
        run("sidesort", with(frame, {"0", "10", in, "s" + in}), dir);
    ASSERT_EQ(0, sorted.status) << sorted.err;
  }
  std::vector<std::string> cmp = {
      "sidecmp", "--left-only=0", "--different=3", "0",
      "10",      "l.txt",         "r.txt",         "1"};
  std::vector<std::string> absent = {"sidepick", "--absent=0", "0",     "10",
                                     "l.txt",    "0",          "r.txt", "1"};
  std::vector<std::string> present = {"sidepick", "--present=3", "0",     "10",
                                      "m.txt",    "0",           "r.txt", "2"};
  std::vector<int> cpus = processors();
  std::string first = std::to_string(cpus.empty() ? 0 : cpus[0]);
  std::string two =
      cpus.size() > 1 ? first + "," + std::to_string(cpus[1]) : first;
  for (const std::vector<std::string>& job : {cmp, absent, present}) {
    std::vector<std::string> words = with(
        with(frame, {"--counts", "--exit-code"}), {job.begin() + 1, job.end()});
    std::vector<std::string> on_sorted;
    for (const std::string& w : words) {
      on_sorted.push_back(w.size() == 5 && w.substr(1) == ".txt" ? "s" + w : w);
    }
    Result want = run(job[0], on_sorted, dir);
    std::string files[] = {read_file(dir / "0"), read_file(dir / "3")};
    EXPECT_EQ(1, want.status) << want.err;
    for (const char* on : {first.c_str(), two.c_str(), ""}) {
      SCOPED_TRACE(job[1] + " on " + (*on ? on : "all processors"));
      std::vector<std::string> pinned;
      if (*on != '\0' && !g_windows) pinned = {"taskset", "-c", on};
      Result got = test::run(
          with(pinned, command(job[0], with({"--sort"}, words))), dir);
      EXPECT_EQ(want.status, got.status);
      EXPECT_EQ(want.err, got.err);
      EXPECT_TRUE(want.out == got.out);
      EXPECT_TRUE(files[0] == read_file(dir / "0"));
      EXPECT_TRUE(files[1] == read_file(dir / "3"));
    }
  }
}

// From a pipe, which is sorted whatever it holds: what the file gives.
TEST(SortedMerge, FromAPipe) {
  if (g_windows) GTEST_SKIP() << "/dev/stdin is Linux's";
  TempDir dir;
  write_file(dir / "l.txt", shuffled(500, 14, true));
  write_file(dir / "r.txt", shuffled(500, 16, true));
  std::string program;
  for (const std::string& word : command("sidepick", {})) {
    program += "'" + word + "' ";
  }
  for (const char* budget : {"", "-S 2K -T . "}) {
    std::string args = std::string("--sort ") + budget + "0 4 ";
    Result file =
        run("sidepick", {"--sort", "0", "4", "l.txt", "0", "r.txt", "2"}, dir);
    Result pipe = test::run(
        {"sh", "-c", "cat r.txt | " + program + args + "l.txt 0 /dev/stdin 2"},
        dir);
    EXPECT_EQ(0, pipe.status) << pipe.err;
    EXPECT_TRUE(file.out == pipe.out);
    EXPECT_FALSE(pipe.out.empty());
  }
}

// Whether the process |pid| holds a file under |folder| open.
bool holds_file_in(pid_t pid, const std::string& folder) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool holds = false;
  while (dirent* e = readdir(dir)) {
    char target[4096];
    ssize_t n =
        readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 &&
        std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) ==
            0) {
      holds = true;
    }
  }
  closedir(dir);
  return holds;
}

// Whatever ends the run, the temporary folder is left empty: a signal in
// the merge of the runs, or a full disk (a file size limit) while they are
// written, which is told and ends the run with status 2 before anything is
// printed.
TEST(SortedMerge, NothingLeftInTheTemporaryFolder) {
  if (g_windows) GTEST_SKIP() << "signals and file size limits are Linux's";
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "tmp").c_str(), 0700));
  write_file(dir / "l.txt", shuffled(600000, 18, true));
  write_file(dir / "r.txt", shuffled(600000, 20, true));
  const std::vector<std::string> args = {"--sort",    "-S",    "64K", "-T",
                                         dir / "tmp", "0",     "4",   "l.txt",
                                         "0",         "r.txt", "2"};
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    pid_t pid = start("sidepick", args, dir);
    // Once it has a file in the folder open: its runs are being written.
    for (int wait = 0; wait < 20000 && !holds_file_in(pid, dir / "tmp");
         ++wait) {
      usleep(200);
    }
    kill(pid, sig);
    Result r = test::finish(pid, dir, false);
    EXPECT_EQ(128 + sig, r.status) << r.err;
    EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
  }
  test::Launch limited;
  limited.file_size_limit = 64 << 10;
  Result full = test::run(command("sidepick", args), dir, limited);
  EXPECT_EQ(2, full.status);
  EXPECT_EQ("", full.out);
  EXPECT_EQ("sidepick: " + dir / "tmp" + ": File too large\n", full.err);
  EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
}

}  // namespace
