// sidesort through the built program: against a plain model of a stable
// sort by the key order written out from its rules, the merges' own checks on
// what it writes, and every way a run can go wrong.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "order_model.h"
#include "support.h"

namespace {

const std::string kSidesort = SIDESORT_PATH;
const std::string kSidecmp = SIDECMP_PATH;
const std::string kSidepick = SIDEPICK_PATH;

using Fields = std::vector<order_model::Field>;

// The sorted file as the order model has it.
std::string model_sort(const std::string& data, const Fields& fields) {
  std::string out;
  EXPECT_TRUE(order_model::sort_file(data, fields, &out));
  return out;
}

struct RandomFile {
  std::string data;
  Fields fields;
  std::vector<std::string> key_operands;
};

// Bytes the line rule and the key order care about, few enough that keys
// repeat; each line long enough for its key.
RandomFile random_file(std::mt19937* rng, size_t lines, size_t max_length) {
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(*rng);
  };
  static const char kBytes[] = {'a', 'b', '\0', '\x01', '\r', '\xFF', ' '};
  RandomFile f;
  size_t reach = 0;
  for (size_t i = 0, n = 1 + pick(3); i < n; ++i) {
    int32_t start = static_cast<int32_t>(pick(4));
    // Now and then a field of 16 bytes and more, longer than the sort's
    // key prefix.
    int32_t length = pick(5) == 0   ? -1
                     : pick(4) == 0 ? static_cast<int32_t>(15 + pick(6))
                                    : static_cast<int32_t>(1 + pick(3));
    f.fields.push_back({start, length});
    reach = std::max(reach, static_cast<size_t>(start));
    f.key_operands.push_back(std::to_string(start));
    f.key_operands.push_back(std::to_string(length));
  }
  for (size_t i = 0; i < lines; ++i) {
    size_t length = reach + 1 + pick(max_length);
    for (size_t j = 0; j < length; ++j) f.data += kBytes[pick(sizeof kBytes)];
    // An empty line where the key fits in none.
    if (reach == 0 && pick(8) == 0) f.data.resize(f.data.size() - length);
    f.data += pick(3) == 0 ? "\r\n" : "\n";
  }
  if (!f.data.empty() && pick(3) == 0) {
    // A last line without its line end.
    f.data.pop_back();
    if (!f.data.empty() && f.data.back() == '\r') f.data.pop_back();
  }
  return f;
}

std::vector<std::string> sort_command(const std::vector<std::string>& options,
                                      const RandomFile& f,
                                      const std::vector<std::string>& files) {
  std::vector<std::string> command = {kSidesort};
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), f.key_operands.begin(), f.key_operands.end());
  command.insert(command.end(), files.begin(), files.end());
  return command;
}

int cases(int fallback) {
  const char* value = std::getenv("DIFF_CASES");
  return value != nullptr ? std::atoi(value) : fallback;
}

// In memory, in runs of a few lines each, and into an output file.
TEST(Sidesort, MatchesModel) {
  std::mt19937 rng(24);
  test::TempDir dir;
  mkdir((dir / "tmp").c_str(), 0700);
  for (int i = 0; i < cases(150); ++i) {
    RandomFile f = random_file(&rng, rng() % 40, 12);
    test::write_file(dir / "in", f.data);
    std::string want = model_sort(f.data, f.fields);
    for (const char* budget : {"1G", "300", "2K"}) {
      SCOPED_TRACE("case " + std::to_string(i) + ", -S " + budget);
      test::Result r = test::run(
          sort_command({"-S", budget, "-T", dir / "tmp"}, f, {"in"}), dir);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.err, "");
      ASSERT_EQ(r.out, want);
    }
    ASSERT_EQ(test::run(sort_command({"-S300"}, f, {"in", "out"}), dir).status,
              0);
    ASSERT_EQ(test::read_file(dir / "out"), want);
    ASSERT_EQ(test::read_file(dir / "in"), f.data);
  }
  EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
}

// Files large enough that every processor indexes and sorts a part.
TEST(SidesortParallel, MatchesModelOnLargeFiles) {
  std::mt19937 rng(7);
  test::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    RandomFile f = random_file(&rng, 120000 + rng() % 1000, 40);
    test::write_file(dir / "in", f.data);
    std::string want = model_sort(f.data, f.fields);
    for (const char* budget : {"1G", "3M"}) {
      SCOPED_TRACE(std::string("-S ") + budget);
      test::Result r = test::run(sort_command({"-S", budget}, f, {"in"}), dir);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(r.out == want);
    }
  }
  // The threads write at offsets of their own: from where standard output
  // stood, leaving it after the sorted lines; or in order when it appends.
  RandomFile f = random_file(&rng, 50000, 40);
  test::write_file(dir / "in", f.data);
  std::string keys;
  for (const std::string& k : f.key_operands) keys += " " + k;
  test::Result r = test::run({"/bin/sh", "-c",
                              "{ echo head; '" + kSidesort + "'" + keys +
                                  " in; echo tail; } >out; echo more >>out; '" +
                                  kSidesort + "'" + keys + " in >>out"},
                             dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = model_sort(f.data, f.fields);
  EXPECT_TRUE(test::read_file(dir / "out") ==
              "head\n" + want + "tail\nmore\n" + want);
}

// Runs of several MiB, each range of them read 4 MiB and more by a merge,
// which gives back what it has read of the runs' file as it goes: in one
// pass (one processor), in two parts (two processors), in as many as
// there are processors. No byte still to be read goes with it.
TEST(SidesortParallel, MergesGiveBackOnlyWhatTheyRead) {
  std::mt19937 rng(11);
  test::TempDir dir;
  mkdir((dir / "tmp").c_str(), 0700);
  RandomFile f = random_file(&rng, 300000, 200);
  test::write_file(dir / "in", f.data);
  std::string want = model_sort(f.data, f.fields);
  std::vector<std::string> sort =
      sort_command({"-S", "24M", "-T", dir / "tmp"}, f, {"in", "out"});
  std::vector<std::vector<std::string>> pins = {{}};
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    std::string cpus;
    for (size_t cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &set)) continue;
      cpus += (n++ > 0 ? "," : "") + std::to_string(cpu);
      pins.push_back({"taskset", "-c", cpus});
    }
  }
  for (const std::vector<std::string>& pin : pins) {
    std::vector<std::string> command = pin;
    command.insert(command.end(), sort.begin(), sort.end());
    SCOPED_TRACE(testing::PrintToString(command));
    test::Result r = test::run(command, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(test::read_file(dir / "out") == want);
  }
  EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
}

// Keys whose bits that differ take one pass of the sort or several, fit in
// its 64 or not, or tie where only the lines decide; lines too long for
// the index to hold their length. Large enough that every processor takes
// a part; in memory and in runs.
TEST(SidesortParallel, KeysOfEveryWidthAndLongLines) {
  std::mt19937_64 rng(11);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  auto bytes = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(1 + rng() % 255);
    for (char& c : s) {
      if (c == '\n' || c == '\r' || c == '\x1A') c = 'n';
    }
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::function<std::string(int)> line;
    /// The last line without its line end.
    bool open = false;
  } cases[] = {
      {"16 digits, a common head",
       {"0", "16"},
       [&](int) { return "60246117" + digits(8) + " " + digits(20); }},
      {"random bytes, more than 64 bits differ",
       {"0", "16"},
       [&](int) { return bytes(16) + " x"; }},
      {"two fields across both words, a few values",
       {"0", "3", "20", "6"},
       [&](int) {
         return digits(1) + "ab" + bytes(17) + "cc" + digits(2) + "d" + "\r";
       }},
      {"a key longer than the prefix, ties decided by the lines",
       {"2", "-1"},
       [&](int i) {
         return "zz" + std::string(16, 'k') + digits(2) + (i % 3 ? "" : "x");
       }},
      {"in order already, the last line without its line end",
       {"0", "8"},
       [&](int i) {
         char key[16];
         std::snprintf(key, sizeof key, "%08d", i / 2);
         return key + digits(30);
       },
       true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    for (int i = 0; i < 70000; ++i) data += c.line(i) + (i % 5 ? "\n" : "\r\n");
    if (c.open) data.pop_back();
    test::write_file(dir / "in", data);
    Fields fields;
    for (size_t k = 0; k < c.keys.size(); k += 2) {
      fields.push_back({std::stoll(c.keys[k]), std::stoll(c.keys[k + 1])});
    }
    std::string want = model_sort(data, fields);
    for (const char* budget : {"1G", "1M"}) {
      SCOPED_TRACE(budget);
      std::vector<std::string> command = {kSidesort, "-S", budget, "-T",
                                          dir.path};
      command.insert(command.end(), c.keys.begin(), c.keys.end());
      command.push_back("in");
      test::Result r = test::run(command, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(r.out == want);
    }
  }
  // Three lines of 17 MiB among short ones, the last without a line end.
  std::string data;
  for (int i = 0; i < 40000; ++i) {
    if (i % 13000 == 5) data += digits(6) + std::string(17 << 20, 'L') + "\n";
    data += digits(6) + " short\r\n";
  }
  data += digits(6) + std::string(17 << 20, 'E');
  test::write_file(dir / "in", data);
  std::string want = model_sort(data, {{0, 6}});
  for (const char* budget : {"1G", "8M"}) {
    SCOPED_TRACE(budget);
    test::Result r = test::run(
        {kSidesort, "-S", budget, "-T", dir.path, "0", "6", "in", "out"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(test::read_file(dir / "out") == want);
  }
}

// A read that fails midway through a large input, where the threads read
// their parts of a window at once (a budget smaller than the file): the
// error, status 2, nothing written.
TEST(Sidesort, ReadErrorIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers take their own reads";
#endif
  test::TempDir dir;
  std::string data;
  for (int64_t i = 0; data.size() < (40u << 20); ++i) {
    data += std::to_string(100000000 + (i * 7919) % 900000) + " some data\n";
  }
  test::write_file(dir / "in", data);
  test::Result r =
      test::run({"env", std::string("LD_PRELOAD=") + READ_FAULT_PATH,
                 "READ_FAULT_FILE=in", "READ_FAULT_AT=30000000", kSidesort,
                 "-S", "48M", "-T", dir.path, "0", "9", "in", "out"},
                dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "sidesort: in: " + std::string(std::strerror(EIO)) + "\n");
  EXPECT_EQ(test::folder_entries(dir.path), std::vector<std::string>{"in"});

  // Cut to half by another program once mapped, or once its first window
  // is read: a message, not a crash nor a sort of half the file.
  for (const char* cut : {"CUT_AFTER_MAP_FILE=in", "CUT_AFTER_READ_FILE=in"}) {
    SCOPED_TRACE(cut);
    test::write_file(dir / "in", data);
    r = test::run(
        {"env", std::string("LD_PRELOAD=") + READ_FAULT_PATH, cut, kSidesort,
         "-S", "48M", "-T", dir.path, "0", "9", "in", "out"},
        dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "sidesort: in: the file was cut short while it was being "
              "sorted\n");
    EXPECT_EQ(test::folder_entries(dir.path), std::vector<std::string>{"in"});
  }
}

// Cut short while the mapped bytes are written, not read: from an input
// in order (one write of its bytes), into a run or the output, and lines
// longer than the output's buffer, which go out without a copy; and out
// of order, as the threads gather its lines: it is said once. Cut in its
// last page, the bytes past the end read as zeros, without a signal.
TEST(Sidesort, InputCutWhileWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers take their own writes";
#endif
  test::TempDir dir;
  std::string sorted;
  for (int i = 0; sorted.size() < (4u << 20); ++i) {
    sorted += std::to_string(100000000 + i) + " some data\n";
  }
  // Its last line goes out last, after the output's first write.
  std::string unsorted;
  for (int i = 0; unsorted.size() < (4u << 20); ++i) {
    unsorted += std::to_string(100000000 + (i * 7919) % 300000) + " data\n";
  }
  unsorted += "999999999 data\n";
  std::string long_lines;
  for (int i = 0; i < 16; ++i) {
    long_lines += std::to_string(100000000 + (i * 7) % 16) +
                  std::string(300000, 'x') + "\n";
  }
  struct Case {
    const char* name;
    const std::string* data;
    const char* cut_off;
    std::vector<std::string> options;
    std::vector<std::string> files;
  } cases[] = {
      {"in order, into a file", &sorted, "", {}, {"in", "out"}},
      {"in order, to standard output", &sorted, "", {}, {"in"}},
      {"in order, in runs", &sorted, "", {"-S", "4M"}, {"in", "out"}},
      {"long lines", &long_lines, "", {}, {"in", "out"}},
      {"in order, in place", &sorted, "", {}, {"in", "in"}},
      {"in order, its last byte", &sorted, "CUT_OFF=1", {}, {"in", "out"}},
      {"in runs, its last byte",
       &sorted,
       "CUT_OFF=1",
       {"-S", "4M"},
       {"in", "out"}},
      {"out of order, its last byte",
       &unsorted,
       "CUT_OFF=1",
       {},
       {"in", "out"}},
      {"out of order, to standard output", &unsorted, "", {}, {"in"}},
      {"out of order, its last byte, to standard output",
       &unsorted,
       "CUT_OFF=1",
       {},
       {"in"}},
      // Every thread that gathers lines past the cut meets it, at once.
      {"out of order, midway", &unsorted, "", {}, {"in", "out"}},
  };
  // Standard output, a file with a line already: the threads write their
  // parts at their offsets after it, and a part cut short must leave no
  // gap of NUL bytes before the parts after it; opened to append (>>),
  // the bytes of a page past the cut, read as zeros, must not stay either.
  test::TempDir elsewhere;
  for (size_t i = 0; i < std::size(cases) * 2; ++i) {
    const Case& c = cases[i / 2];
    bool append = i % 2 == 1;
    if (append && c.files.size() > 1) continue;
    SCOPED_TRACE(std::string(c.name) + (append ? ", appended" : ""));
    test::write_file(dir / "in", *c.data);
    std::vector<std::string> command = {
        "env", std::string("LD_PRELOAD=") + READ_FAULT_PATH,
        "CUT_BEFORE_WRITE_FILE=in"};
    if (*c.cut_off != '\0') command.push_back(c.cut_off);
    command.insert(command.end(), {kSidesort, "-T", dir.path});
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {"0", "9"});
    command.insert(command.end(), c.files.begin(), c.files.end());
    test::write_file(elsewhere / "so", "head\n");
    test::Launch to_file;
    to_file.stdout_fd =
        open((elsewhere / "so").c_str(), O_WRONLY | (append ? O_APPEND : 0));
    lseek(to_file.stdout_fd, 0, SEEK_END);
    test::Result r = test::run(command, dir, to_file);
    close(to_file.stdout_fd);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "sidesort: in: the file was cut short while it was being "
              "sorted\n");
    EXPECT_EQ(test::folder_entries(dir.path), std::vector<std::string>{"in"});
    std::string got = test::read_file(elsewhere / "so");
    std::string want = "head\n" + model_sort(*c.data, {{0, 9}});
    EXPECT_TRUE(want.compare(0, got.size(), got) == 0)
        << got.size() << " bytes, " << std::count(got.begin(), got.end(), '\0')
        << " of them NUL";
  }
}

// The merges' --sort: two sorts map their inputs and read them at once,
// and either may be cut short meanwhile, in memory or (in runs) in its
// windows or its last one, mapped. The one message names the file cut,
// not the other; nothing is left in the temporary folder. The cut comes
// with the first write after the file is mapped (by the check of its
// order): the merge's output, or the first run of the file cut, as the
// other sorts in memory; or, where only the lines printed are sorted, the
// output of the lines classed.
TEST(Sidesort, MergeInputCutWhileSorted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers take their own writes";
#endif
  test::TempDir dir;
  ASSERT_EQ(0, mkdir((dir / "tmp").c_str(), 0700));
  // Unique keys out of order, others on the right.
  std::string left, right;
  for (int i = 0; left.size() < (4u << 20); ++i) {
    left += std::to_string(100000000 + (i * 7919) % 300000) + " left\n";
    right += std::to_string(100000000 + (i * 7907 + 5) % 300000) + " right\n";
  }
  // Small enough to sort in memory within its share of -S 4M, so that the
  // first run written, and with it the cut, is the right file's own.
  std::string small = left.substr(0, left.find('\n', 20000) + 1);
  struct Case {
    const char* cut;
    const char* program;
    std::vector<std::string> words;
    const std::string* left;
  } cases[] = {
      {"l.txt", "sidecmp", {"0", "9", "l.txt", "r.txt"}, &left},
      {"r.txt", "sidecmp", {"0", "9", "l.txt", "r.txt"}, &left},
      {"r.txt", "sidecmp", {"-S", "4M", "0", "9", "l.txt", "r.txt"}, &small},
      {"l.txt", "sidepick", {"0", "9", "l.txt", "0", "r.txt", "2"}, &left},
      // Few lines printed: every line classed by key, those lines sorted.
      {"l.txt", "sidecmp", {"0", "9", "l.txt", "r.txt", "0"}, &left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ", " + c.cut + " cut, " + c.words[0]);
    test::write_file(dir / "l.txt", *c.left);
    test::write_file(dir / "r.txt", right);
    std::vector<std::string> command = {
        "env",
        std::string("LD_PRELOAD=") + READ_FAULT_PATH,
        std::string("CUT_BEFORE_WRITE_FILE=") + c.cut,
        std::string(c.program) == "sidecmp" ? kSidecmp : kSidepick,
        "--sort",
        "-T",
        dir / "tmp"};
    command.insert(command.end(), c.words.begin(), c.words.end());
    test::Result r = test::run(command, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.program) + ": " + c.cut +
                         ": the file was cut short while it was being "
                         "sorted\n");
    EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
  }
}

// What sidesort writes, both merges read without an order fault: sidecmp
// on unique keys, sidepick on repeated ones.
TEST(Sidesort, OutputPassesTheMergesChecks) {
  std::mt19937 rng(3);
  test::TempDir dir;
  for (int i = 0; i < 40; ++i) {
    RandomFile f = random_file(&rng, 1 + rng() % 60, 10);
    test::write_file(dir / "in", f.data);
    for (const char* budget : {"1G", "300"}) {
      ASSERT_EQ(
          test::run(sort_command({"-S", budget}, f, {"in", "g"}), dir).status,
          0);
      std::vector<std::string> pick = {kSidepick};
      for (size_t k = 0; k < f.key_operands.size(); k += 2) {
        pick.push_back(f.key_operands[k]);
        pick.push_back(f.key_operands[k + 1]);
      }
      pick.push_back("g");
      for (size_t k = 0; k < f.key_operands.size(); k += 2) {
        pick.push_back(f.key_operands[k]);
      }
      pick.push_back("g");
      pick.push_back("2");
      test::Result r = test::run(pick, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.err, "");
    }
  }
  // Unique keys of a few bytes at two fields, for sidecmp.
  for (int i = 0; i < 20; ++i) {
    std::string data;
    std::vector<int> order(300);
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    std::shuffle(order.begin(), order.end(), rng);
    for (int k : order) {
      data +=
          "\x01\xFF\x00"
          "a"[k % 4];
      data += "b\r\x01"[k % 3];
      data += " " + std::to_string(1000 + k) + " x";
      data += k % 2 ? "\r\n" : "\n";
    }
    test::write_file(dir / "in", data);
    test::Result sorted =
        test::run({kSidesort, "0", "2", "3", "4", "in", "g"}, dir);
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    test::Result r =
        test::run({kSidecmp, "0", "2", "3", "4", "g", "g", "2"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
  }
}

struct FaultCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string err;
  /// What standard output holds.
  std::string out;
};

// The order messages of both merges suggest a sidesort command for each
// file at fault, with that file's own key positions; run through a shell
// as given, it makes the file one the merge accepts.
TEST(Sidesort, TheMergesSuggestionSortsTheFile) {
  test::TempDir dir;
  const std::string left = "b 2 x\na 1 y\nc 3 z\n";
  const std::string right = "x 1 a q\nz 3 c q\ny 2 b q\n";
  struct Case {
    const char* name;
    std::vector<std::string> run;
    int faults;
  } cases[] = {
      {"sidecmp, both files at fault", {kSidecmp, "2", "1", "l", "r2"}, 2},
      {"sidepick, the right file with its own positions",
       {kSidepick, "2", "1", "l", "4", "r", "1"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "l", left);
    test::write_file(dir / "r", right);
    test::write_file(dir / "r2", "c 3 w\nb 2 v\n");
    test::Result before = test::run(c.run, dir);
    ASSERT_EQ(2, before.status);
    int suggested = 0;
    for (size_t at = 0;
         (at = before.err.find("sidesort ", at)) != std::string::npos;) {
      size_t end = before.err.find('\n', at);
      std::string command = before.err.substr(at, end - at);
      ++suggested;
      // The command as a user pastes it, with this build's sidesort.
      test::Result sorted = test::run(
          {"/bin/sh", "-c",
           "'" + kSidesort + "'" + command.substr(std::strlen("sidesort"))},
          dir);
      EXPECT_EQ(0, sorted.status) << command << "\n" << sorted.err;
      at = end;
    }
    EXPECT_EQ(c.faults, suggested) << before.err;
    test::Result after = test::run(c.run, dir);
    EXPECT_EQ(0, after.status) << after.err;
    EXPECT_EQ("", after.err);
  }
}

TEST(Sidesort, Faults) {
  const std::vector<FaultCase> table = {
      {"short line",
       {"0", "2", "4", "1", "in", "out"},
       "ab cd\nxyz\n",
       2,
       "sidesort: in:2: key field 2 (start 4, length 1) begins beyond the end "
       "of the line (3 bytes)\n"
       "sidesort: in:2 may be a trailer record: --trailer=1 keeps it in "
       "place\n",
       ""},
      {"short line in runs",
       {"-S", "300", "2", "2", "in", "out"},
       std::string(100, 'x') + "\n" + std::string(200, 'y') + "\nz\n",
       2,
       "sidesort: in:3: key field 1 (start 2, length 2) begins beyond the "
       "end of the line (1 byte)\n"
       "sidesort: in:3 may be a trailer record: --trailer=1 keeps it in "
       "place\n",
       ""},
      {"0x1A with bytes after it",
       {"0", "1", "in", "out"},
       "b\na\x1A"
       "c\nd\n",
       2,
       "sidesort: in:2: byte 0x1A before the end of the file: the bytes "
       "after it would be lost\n",
       ""},
      {"0x1A alone on a line before more",
       {"0", "1", "in"},
       "b\n\x1A\na\n",
       2,
       "sidesort: in:2: byte 0x1A before the end of the file: the bytes "
       "after it would be lost\n",
       ""},
      {"0x1A as the last byte ends the input",
       {"0", "1", "in"},
       "b\r\na\r\n\x1A",
       0,
       "",
       "a\r\nb\r\n"},
      {"0x1A after a last line", {"0", "1", "in"}, "b\na\x1A", 0, "", "a\nb\n"},
      // No line feed in the second half: the last processor's part is
      // empty, and the 0x1A ends the first's.
      {"0x1A after a last line of a MiB",
       {"0", "1", "in"},
       "b\n" + std::string(1 << 20, 'a') + "\x1A",
       0,
       "",
       std::string(1 << 20, 'a') + "\nb\n"},
      {"0x1A after a last line of a MiB, in runs",
       {"-S", "64K", "0", "1", "in"},
       "b\n" + std::string(1 << 20, 'a') + "\x1A",
       0,
       "",
       std::string(1 << 20, 'a') + "\nb\n"},
      {"no such input",
       {"0", "1", "nothing"},
       "",
       2,
       "sidesort: nothing: No such file or directory\n",
       ""},
      {"input is a folder",
       {"0", "1", "."},
       "",
       2,
       "sidesort: .: Is a directory\n",
       ""},
      {"no temporary folder",
       {"-S", "300", "-T", "none", "0", "1", "in"},
       std::string(400, 'b') + "\n" + std::string(400, 'a') + "\n",
       2,
       "sidesort: none: No such file or directory\n",
       ""},
      {"output folder missing",
       {"0", "1", "in", "none/out"},
       "b\na\n",
       2,
       "sidesort: none/out: No such file or directory\n",
       ""},
      {"unknown option",
       {"-k", "0", "1", "in"},
       "a\n",
       2,
       "sidesort: unknown option \"-k\"\nsidesort: Usage: sidesort [options] "
       "(key_start key_length)+ input_file [output_file]\n",
       ""},
      {"negative start read as an option",
       {"-1", "1", "in"},
       "a\n",
       2,
       "sidesort: unknown option \"-1\"\nsidesort: Usage: sidesort [options] "
       "(key_start key_length)+ input_file [output_file]\n",
       ""},
      {"bad size",
       {"-S", "12X", "0", "1", "in"},
       "a\n",
       2,
       "sidesort: -S \"12X\": not a size (bytes, or a number with K, M or G)\n",
       ""},
      {"option without value",
       {"-T"},
       "a\n",
       2,
       "sidesort: option -T needs a value\n",
       ""},
      {"empty input", {"0", "1", "in"}, "", 0, "", ""},
      {"one line without a line end stays so",
       {"0", "1", "in"},
       "x",
       0,
       "",
       "x"},
  };
  for (const FaultCase& c : table) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "in", c.input);
    std::vector<std::string> command = {kSidesort};
    command.insert(command.end(), c.args.begin(), c.args.end());
    test::Result r = test::run(command, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(test::read_file(dir / "in"), c.input);
    // No output file, and nothing left beside it.
    std::vector<std::string> left = {"in"};
    if (c.status == 0 && c.args.back() == "out") left.push_back("out");
    EXPECT_EQ(test::folder_entries(dir.path), left);
  }
}

// A full disk at the output or in the temporary folder: a message, status
// 2, no output file, the input as it was.
TEST(Sidesort, FullDisk) {
  test::TempDir dir;
  std::string input;
  for (int i = 0; i < 2000; ++i) input += std::to_string(999999 - i) + "\n";
  test::write_file(dir / "in", input);
  test::Launch limited;
  limited.file_size_limit = 4096;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> table = {
      {"output file",
       {"0", "6", "in", "out"},
       "sidesort: out: File too large\n"},
      {"in place", {"0", "6", "in", "in"}, "sidesort: in: File too large\n"},
      {"temporary folder",
       {"-S", "4K", "-T", ".", "0", "6", "in", "out"},
       "sidesort: .: File too large\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = {kSidesort};
    command.insert(command.end(), c.args.begin(), c.args.end());
    test::Result r = test::run(command, dir, limited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(test::read_file(dir / "in"), input);
    EXPECT_EQ(test::folder_entries(dir.path), std::vector<std::string>{"in"});
  }
  test::Launch full;
  full.stdout_path = "/dev/full";
  test::Result r = test::run({kSidesort, "0", "6", "in"}, dir, full);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "sidesort: write error: No space left on device\n");
}

// A pipe tells its end only when read again: a window it fills up may
// or may not be all of it.
TEST(Sidesort, PipeAsInput) {
  std::mt19937 rng(3);
  RandomFile f = random_file(&rng, 3000, 30);
  struct Case {
    const char* budget;
    std::string data;
    Fields fields;
    std::vector<std::string> keys;
  };
  std::vector<Case> cases = {
      // -S 300 reads 185 bytes at a time: the 0x1A is the last of them.
      {"300",
       std::string(91, 'b') + "\n" + std::string(91, 'a') + "\n\x1A",
       {{0, 1}},
       {"0", "1"}},
      {"300", f.data, f.fields, f.key_operands},
      {"1G", f.data, f.fields, f.key_operands},
  };
  // A line far longer than the budget grows the window; the short lines
  // read with it must then go chunk by chunk at the pace of a file's, not
  // each move or count all that is left of the window (that took hours
  // here, past the test's deadline).
  std::string long_line;
  for (int i = 0; i < 600000; ++i) {
    long_line += std::to_string(rng() % 900000 + 100000) + "\n";
    if (i == 200000) long_line += "500000 " + std::string(6 << 20, 'x') + "\n";
  }
  cases.push_back({"1", long_line, {{0, 6}}, {"0", "6"}});
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("-S ") + c.budget);
    test::write_file(dir / "in", c.data);
    std::string command = "cat in | '" + kSidesort + "' -S " + c.budget;
    for (const std::string& k : c.keys) command += " " + k;
    test::Result r = test::run({"/bin/sh", "-c", command + " /dev/stdin"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.out == model_sort(c.data, c.fields));
  }
}

TEST(Sidesort, InPlace) {
  test::TempDir dir;
  const std::string input = "c 3\r\nb 2\na 1\nb 0\n";
  const std::string sorted = "a 1\nb 2\nb 0\nc 3\r\n";
  for (const char* budget : {"1G", "300"}) {
    test::write_file(dir / "f", input);
    chmod((dir / "f").c_str(), 0640);
    test::Result r =
        test::run({kSidesort, "-S", budget, "0", "1", "f", "f"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(dir / "f"), sorted);
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(test::folder_entries(dir.path), std::vector<std::string>{"f"});
  }
  // Through the shell's >> the input would be read while it grows.
  test::write_file(dir / "f", input);
  pid_t pid = fork();
  if (pid == 0) {
    std::string redirect = "exec '" + kSidesort + "' 0 1 f >> f";
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 2);
    execl("/bin/sh", "sh", "-c", redirect.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(test::read_file(dir / "f"), input);
}

// The check writes nothing, so standard output appended to the input
// (a log kept in the same file) is no reason to refuse it.
TEST(Sidesort, CheckWithStdoutOnTheInput) {
  test::TempDir dir;
  const struct {
    const char* input;
    int status;
  } cases[] = {{"a\nb\n", 0}, {"b\na\n", 1}};
  for (const auto& c : cases) {
    test::write_file(dir / "f", c.input);
    test::Result r = test::run(
        {"/bin/sh", "-c", "exec '" + kSidesort + "' -c 0 1 f >> f"}, dir);
    EXPECT_EQ(r.status, c.status) << c.input << r.err;
    EXPECT_EQ(test::read_file(dir / "f"), c.input);
  }
}

// An output_file that is a link, or no regular file at all, is where
// the lines must go: replacing the name would cut the link or put a
// plain file where a device or /dev/stdout was.
TEST(Sidesort, OutputThroughALink) {
  test::TempDir dir;
  const std::string input = "c 3\nb 2\na 1\n";
  const std::string sorted = "a 1\nb 2\nc 3\n";
  mkdir((dir / "sub").c_str(), 0700);
  test::write_file(dir / "f", input);
  test::write_file(dir / "sub/target", "old\n");
  ASSERT_EQ(symlink("sub/target", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/fd/1", (dir / "stdout").c_str()), 0);
  test::Result r = test::run({kSidesort, "0", "1", "f", "link"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::read_file(dir / "sub/target"), sorted);
  r = test::run({kSidesort, "0", "1", "f", "stdout"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, sorted);
  ASSERT_EQ(lstat((dir / "stdout").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A tiny budget makes runs of a few lines each: the merge of all of them
// must still keep to about the budget, not take a buffer per run.
TEST(Sidesort, TinyBudgetStaysSmall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Their shadow memory takes terabytes of address space: no ulimit -v.
  GTEST_SKIP() << "the sanitizers take no ulimit -v";
#endif
  test::TempDir dir;
  std::mt19937 rng(7);
  std::string input;
  for (int i = 0; i < 50000; ++i) {
    input += std::to_string(rng() % 100000000 + 100000000) + " a line\n";
  }
  test::write_file(dir / "f", input);
  test::Result plain = test::run({kSidesort, "0", "9", "f"}, dir);
  ASSERT_EQ(plain.status, 0) << plain.err;
  test::Launch small;
  small.memory_kib = 60000;
  for (const char* budget : {"64K", "300", "1"}) {
    SCOPED_TRACE(budget);
    test::Result r =
        test::run({kSidesort, "-S", budget, "0", "9", "f"}, dir, small);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == plain.out);
  }
}

// Runs of a few lines each at -S 1, merged in levels: ten times as many
// of them take about the same memory at their peak, a few MiB.
TEST(Sidesort, PeakMemoryDoesNotGrowWithRuns) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers hold memory of their own";
#endif
  test::TempDir dir;
  mkdir((dir / "tmp").c_str(), 0700);
  std::mt19937 rng(3);
  std::vector<long> peaks;
  for (size_t lines : {40000u, 400000u}) {
    size_t size = 0;
    {
      // A child starts with what the test holds: none of it is kept.
      std::string input;
      for (size_t i = 0; i < lines; ++i) {
        input += std::to_string(rng() % 100000000 + 100000000) + " a line\n";
      }
      test::write_file(dir / "f", input);
      size = input.size();
    }
    test::Result r = test::run(
        {kSidesort, "-S", "1", "-T", dir / "tmp", "0", "9", "f", "out"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(test::read_file(dir / "out").size(), size);
    peaks.push_back(r.peak_kib);
  }
  SCOPED_TRACE(std::to_string(peaks[0]) + " KiB, then " +
               std::to_string(peaks[1]) + " KiB");
  EXPECT_LE(peaks[1], peaks[0] + 2048);
  EXPECT_LE(peaks[1], 8192);
}

// Runs of a few lines each, merged over several levels: equal keys across
// runs and levels keep their order, CR LF and a last line without its end
// go through every level as they came.
TEST(Sidesort, MergesInLevelsMatchModel) {
  std::mt19937 rng(31);
  test::TempDir dir;
  mkdir((dir / "tmp").c_str(), 0700);
  for (int i = 0; i < cases(3); ++i) {
    RandomFile f = random_file(&rng, 15000 + rng() % 3000, 12);
    test::write_file(dir / "in", f.data);
    std::string want = model_sort(f.data, f.fields);
    for (const char* budget : {"1", "2K"}) {
      SCOPED_TRACE("case " + std::to_string(i) + ", -S " + budget);
      test::Result r = test::run(
          sort_command({"-S", budget, "-T", dir / "tmp"}, f, {"in"}), dir);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(r.err, "");
      ASSERT_TRUE(r.out == want);
    }
  }
  EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
}

// A run that reads back other than it was written (a line cut before its
// key), in the merge of a level (-S 1) or in the last one: said so, naming
// the temporary folder; status 2 and nothing left behind.
TEST(Sidesort, RunReadBackWrongIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers take their own reads";
#endif
  test::TempDir dir;
  mkdir((dir / "tmp").c_str(), 0700);
  std::string input;
  for (int i = 0; i < 20000; ++i) {
    input += std::to_string(100000000 + (i * 7919) % 100000) + " a line\n";
  }
  test::write_file(dir / "f", input);
  for (const char* budget : {"1", "64K"}) {
    SCOPED_TRACE(budget);
    test::Result r =
        test::run({"env", std::string("LD_PRELOAD=") + READ_FAULT_PATH,
                   "REWRITE_READ_DIR=" + dir / "tmp", kSidesort, "-S", budget,
                   "-T", dir / "tmp", "3", "6", "f", "out"},
                  dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sidesort: " + dir / "tmp" +
                         ": a temporary file here read back other than it "
                         "was written (a line without its key)\n");
    EXPECT_EQ(test::folder_entries(dir.path),
              (std::vector<std::string>{"f", "tmp"}));
    EXPECT_EQ(test::folder_entries(dir / "tmp"), std::vector<std::string>());
  }
}

// Sorting a file in place must not hand it to whoever ran the sort: the
// group (and, for root, the owner) decides who may still read it.
TEST(Sidesort, InPlaceKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  test::TempDir dir;
  test::write_file(dir / "f", "b\na\n");
  ASSERT_EQ(chown((dir / "f").c_str(), 65534, 65534), 0);
  test::Result r = test::run({kSidesort, "0", "1", "f", "f"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(dir / "f"), "a\nb\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST(Sidesort, HelpAndOperands) {
  test::TempDir dir;
  test::Result r = test::run({kSidesort, "0", "1"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Usage: sidesort"), std::string::npos);
  r = test::run({kSidesort, "--help"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("input_file [output_file]"), std::string::npos);
  EXPECT_NE(r.out.find("lines with equal keys keep their order"),
            std::string::npos);
  r = test::run({kSidesort, "--version"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("sidesort ", 0), 0u);
  // The Shift_JIS text redirected is the UTF-8 one, line for line; asked
  // for, the options follow it.
  test::Launch japanese;
  japanese.keep_locale = true;
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  test::Result utf8 = test::run({kSidesort, "-h"}, dir, japanese);
  setenv("LC_ALL", "ja_JP.SJIS", 1);
  test::Result asked = test::run({kSidesort, "-h"}, dir, japanese);
  unsetenv("LC_ALL");
  test::Result sjis = test::run({kSidesort}, dir);
  EXPECT_EQ(sjis.status, 1);
  test::write_file(dir / "sjis", sjis.out);
  test::write_file(dir / "asked", asked.out);
  test::Result converted =
      test::run({"iconv", "-f", "CP932", "-t", "UTF-8", "sjis"}, dir);
  test::Result converted_asked =
      test::run({"iconv", "-f", "CP932", "-t", "UTF-8", "asked"}, dir);
  EXPECT_EQ(converted_asked.out, utf8.out);
  EXPECT_EQ(utf8.out.rfind(converted.out + "\nオプション", 0), 0u);
  EXPECT_NE(utf8.out.find("キーの等しい行は元の順序を保つ"), std::string::npos);
  EXPECT_NE(utf8.out.find("--trailer=N"), std::string::npos);
}

}  // namespace
