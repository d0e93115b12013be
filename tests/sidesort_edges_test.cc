// sidesort at the edges of how it works inside, through the built program:
// keys whose varying bits fill the 64 the index keeps or overflow them, the
// radix sort's digits, the run merge cut into parts inside equal keys, the
// threads' writes at offsets on a full disk, and reading where mapping
// fails, with the input cut meanwhile.
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "order_model.h"
#include "support.h"

namespace {

const std::string kSidesort = SIDESORT_PATH;
const std::string kCutShort =
    "sidesort: in: the file was cut short while it was being sorted\n";

using Fields = std::vector<order_model::Field>;

std::string model_sort(const std::string& data, const Fields& fields) {
  std::string out;
  EXPECT_TRUE(order_model::sort_file(data, fields, &out));
  return out;
}

// The bits in which the first 16 bytes of some line differ from the first
// line's.
int varying_bits(const std::string& data) {
  unsigned char mask[16] = {};
  for (size_t at = 0; at < data.size(); at = data.find('\n', at) + 1) {
    for (size_t i = 0; i < 16; ++i) {
      mask[i] |= static_cast<unsigned char>(data[at + i] ^ data[i]);
    }
  }
  int bits = 0;
  for (unsigned char c : mask) {
    for (int b = 0; b < 8; ++b) bits += c >> b & 1;
  }
  return bits;
}

// Where place |i| of |bits| lies in a key: its byte and bit. Up to 96
// places: the low six bits of bytes 0x40 to 0x7F, from the first byte on;
// else every bit of every byte.
void place(size_t bits, size_t i, size_t* byte, int* bit) {
  *byte = bits > 96 ? i / 8 : i / 6;
  *bit = static_cast<int>(bits > 96 ? 7 - i % 8 : 5 - i % 6);
}

// A 16-byte key with random bits in |bits| places, or all |all| where it
// is 0 or 1; 1 in its last place. No byte is a line feed or 0x1A, with
// either bit in that place.
std::string key_in_places(size_t bits, std::mt19937_64* rng, int all) {
  unsigned char key[16];
  std::memset(key, bits > 96 ? 0 : '@', sizeof key);
  for (size_t i = 0; i < bits; ++i) {
    uint64_t one = i + 1 == bits ? 1
                   : all >= 0    ? static_cast<uint64_t>(all)
                                 : (*rng)() & 1;
    size_t byte;
    int bit;
    place(bits, i, &byte, &bit);
    key[byte] = static_cast<unsigned char>(key[byte] | one << bit);
  }
  for (unsigned char& c : key) {
    if ((c & 0xFE) == '\n' || (c & 0xFE) == '\x1A') c ^= 0x80;
  }
  return std::string(reinterpret_cast<char*>(key), sizeof key);
}

// Lines in pairs whose keys differ only in their last varying place, the
// one with a 1 there first: the places beyond the 64 the index keeps must
// still order them. The first two pairs make every place vary.
std::string pairs_file(size_t bits, size_t lines, std::mt19937_64* rng) {
  std::string data;
  char tail[32];
  for (size_t i = 0; i < lines; i += 2) {
    std::string key =
        key_in_places(bits, rng, i < 4 ? static_cast<int>(i / 2) : -1);
    for (int low = 1; low >= 0; --low) {
      if (low == 0) {
        size_t byte;
        int bit;
        place(bits, bits - 1, &byte, &bit);
        key[byte] = static_cast<char>(key[byte] ^ (1 << bit));
      }
      std::snprintf(tail, sizeof tail, " %08zu%s",
                    i + 1 - static_cast<size_t>(low), i % 7 ? "\n" : "\r\n");
      data += key + tail;
    }
  }
  return data;
}

// Keys whose varying bits take one digit of the radix sort or several, with
// a last digit of few bits or of many, fill the 64 the index keeps, or
// overflow it by one bit or by 64 (ties the lines must decide); in small
// chunks that std::sort orders, in large ones, and in runs.
TEST(SidesortEdges, KeyBitsAndDigits) {
  test::TempDir dir;
  std::mt19937_64 rng(29);
  struct Case {
    size_t bits;
    size_t lines;
    std::vector<std::string> budgets;
  };
  const Case cases[] = {
      {6, 400, {"1G"}},           {63, 400, {"1G"}},
      {64, 400, {"1G"}},          {65, 400, {"1G"}},
      {128, 400, {"1G"}},         {6, 70000, {"1G"}},
      {11, 70000, {"1G"}},        {12, 70000, {"1G"}},
      {23, 70000, {"1G"}},        {34, 70000, {"1G"}},
      {64, 70000, {"1G", "1M"}},  {65, 70000, {"1G", "1M"}},
      {128, 70000, {"1G", "1M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.lines) +
                 " lines");
    std::string data = pairs_file(c.bits, c.lines, &rng);
    ASSERT_EQ(varying_bits(data), static_cast<int>(c.bits));
    test::write_file(dir / "in", data);
    std::string want = model_sort(data, {{0, 16}});
    for (const std::string& budget : c.budgets) {
      SCOPED_TRACE("-S " + budget);
      test::Result r = test::run(
          {kSidesort, "-S", budget, "-T", dir.path, "0", "16", "in"}, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == want);
    }
  }
  // 66 bits, the last two of byte 10 dropped: only they order the first
  // three lines.
  test::write_file(dir / "in",
                   "!!!!!!!!!!#!!!!!\n!!!!!!!!!!\"!!!!!\n"
                   "!!!!!!!!!!!!!!!!\n~~~~~~~~~~~!!!!!\n");
  test::Result r = test::run({kSidesort, "0", "16", "in"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "!!!!!!!!!!!!!!!!\n!!!!!!!!!!\"!!!!!\n"
            "!!!!!!!!!!#!!!!!\n~~~~~~~~~~~!!!!!\n");
}

// The index puts each line straight into the bucket of its key's first
// digit, with the key bits a sample of the lines gives: a bit that only a
// line or two between the samples vary, one bucket with nearly every line,
// keys that rise with ties beyond the bits kept, keys that rise within the
// bits kept up to a last line without its end, a last line without its end
// (a CR before it), keys of few bits with many ties and lines too long for
// the span a packed item keeps, a fault found while counting. Each sorted in
// memory into a file (on all processors, one and two: the pieces and their
// buckets differ) and into a pipe, and in runs, against the order model.
TEST(SidesortEdges, LinesStraightIntoBuckets) {
  test::TempDir dir;
  std::string first, two;
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  for (size_t c = 0; c < CPU_SETSIZE && two.empty(); ++c) {
    if (!CPU_ISSET(c, &cpus)) continue;
    (first.empty() ? first : two) = std::to_string(c);
  }
  two = two.empty() ? first : first + "," + two;
  std::mt19937_64 rng(41);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  const int kLines = 80000;
  struct Case {
    const char* name;
    std::string data;
    size_t key;
    int status;
  };
  std::vector<Case> cases;
  std::string rare, crowded, rising, kept, open, faulty, ties, spans;
  for (int i = 0; i < kLines; ++i) {
    // One line in the middle with a high bit no other line has.
    rare += (i == kLines / 2 + 7 ? "b" : "a") + digits(9) + " rare\n";
    crowded += (i % 100 == 0 ? digits(10) : "0000000000" + digits(0)) +
               (i % 3 ? " x\n" : " crowded line\n");
    // 20-byte keys that rise, the last 4 bytes beyond the 16 kept.
    char key[32];
    std::snprintf(key, sizeof key, "%016d%04d", i / 4,
                  static_cast<int>(rng() % 3));
    rising += std::string(key) + "\n";
    std::snprintf(key, sizeof key, "%016d", i * 3);
    kept += std::string(key) + (i + 1 < kLines ? " kept\n" : " last");
    open += digits(10) + (i % 2 ? " odd\r\n" : " even\n");
    faulty += digits(10) + (i == kLines - 100 ? " \x1A" : " fine\n");
    // Keys of few bits, each many times: the items packed a word each.
    ties += digits(3) + " " + std::to_string(i) + "\n";
    // Two lines too long for a packed span, found again by scanning.
    spans += digits(7) +
             (i % 40000 == 3 ? std::string(size_t{5} << 20, 'x')
                             : std::string(" short")) +
             "\n";
  }
  open += digits(10) + " last\r";
  cases.push_back({"a bit the sample misses", rare, 10, 0});
  cases.push_back({"one bucket with nearly every line", crowded, 10, 0});
  cases.push_back({"rising keys, ties past the bits kept", rising, 20, 0});
  cases.push_back({"rising keys, all kept", kept, 16, 0});
  cases.push_back({"a last line without its end", open, 10, 0});
  cases.push_back({"few bits, many ties", ties, 3, 0});
  cases.push_back({"lines too long for a packed span", spans, 7, 0});
  cases.push_back({"a byte 0x1A before the end", faulty, 10, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "in", c.data);
    std::string want;
    if (c.status == 0) want = model_sort(c.data, {{0, (long long)c.key}});
    std::string key = std::to_string(c.key);
    std::string on = "'" + kSidesort + "' 0 " + key + " in > out && cat out";
    struct Way {
      const char* name;
      std::vector<std::string> command;
    } ways[] = {
        {"into a file", {kSidesort, "0", key, "in"}},
        {"into a pipe",
         {"/bin/bash", "-c",
          "set -o pipefail; '" + kSidesort + "' 0 " + key + " in | cat"}},
        {"in runs", {kSidesort, "-S", "1M", "-T", dir.path, "0", key, "in"}},
        {"on one processor",
         {"/bin/bash", "-c", "taskset -c " + first + " " + on}},
        {"on two", {"/bin/bash", "-c", "taskset -c " + two + " " + on}},
    };
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      test::Result r = test::run(way.command, dir);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status == 0) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == want) << r.out.size() << " of " << want.size();
      } else {
        EXPECT_NE(r.err.find(":" + std::to_string(kLines - 99) + ": byte 0x1A"),
                  std::string::npos)
            << r.err;
      }
    }
  }
}

// All the input in one window is indexed before its lines are counted,
// in room for as many lines as a sample of them says, at most the lines
// the budget's index takes (49,152 lines at -S 4M): a few more lines than
// that fill the room and the input goes to runs, counted; a few fewer are
// sorted in memory. Into a file and into a pipe, against the order model.
TEST(SidesortEdges, LinesIndexedBeforeTheyAreCounted) {
  test::TempDir dir;
  std::mt19937_64 rng(43);
  for (int lines : {54000, 46000}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string data;
    for (int i = 0; i < lines; ++i) {
      for (int d = 0; d < 10; ++d) data += static_cast<char>('0' + rng() % 10);
      data += " line " + std::to_string(i % 1000) + "\n";
    }
    test::write_file(dir / "in", data);
    std::string want = model_sort(data, {{0, 10}});
    std::string sort = "'" + kSidesort + "' -S 4M -T '" + dir.path + "' 0 10";
    for (const std::string& way :
         {sort + " in out && cat out", sort + " in | cat"}) {
      SCOPED_TRACE(way);
      test::Result r =
          test::run({"/bin/bash", "-c", "set -o pipefail; " + way}, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out == want);
    }
  }
}

// The run merge in parts, a thread each, cut where the runs' samples say:
// a cut inside lines of one key that span runs (a run all of that key, the
// next with it among others) must give each part all of that key from a
// run or none, so equal keys keep input order. (On one processor there
// are no parts, and this checks the one merge.)
TEST(SidesortEdges, PartsCutInsideEqualKeys) {
  test::TempDir dir;
  std::mt19937 rng(2);
  struct Case {
    const char* name;
    std::vector<const char*> blocks;
  } cases[] = {
      {"one key, then two", {"B", "AB"}},
      {"two keys, one, two", {"AB", "B", "AB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    char line[32];
    size_t n = 0;
    for (const char* keys : c.blocks) {
      size_t count = std::strlen(keys);
      for (int i = 0; i < 30000; ++i) {
        char key = keys[rng() % count];
        std::snprintf(line, sizeof line, "%c %012zu data\n", key, n++);
        data += line;
      }
    }
    test::write_file(dir / "in", data);
    // 30,000 lines a run, 1.2 MB of runs for every 2: above the 1 MiB at
    // which the merge is cut into parts.
    test::Result r = test::run(
        {kSidesort, "-S", "2560000", "-T", dir.path, "0", "1", "in"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == model_sort(data, {{0, 1}}));
  }
}

// A file size limit (ulimit -f) where the threads write the sorted lines
// at their own offsets (4,096 lines and more): the output file, standard
// output into a file, and the runs. A message and status 2, never status
// 0 with a part of the result.
TEST(SidesortEdges, FullDiskWhereThreadsWriteAtOffsets) {
  test::TempDir dir;
  std::mt19937 rng(200);
  std::string data;
  char line[32];
  for (int i = 0; i < 200000; ++i) {
    std::snprintf(line, sizeof line, "%09u some data\n",
                  static_cast<unsigned>(rng() % 1000000000));
    data += line;
  }
  test::write_file(dir / "in", data);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    /// Where standard output goes, or null for the runner's file.
    const char* stdout_path;
    std::string err;
    std::vector<std::string> left;
  } cases[] = {
      {"output file",
       {"0", "9", "in", "out"},
       nullptr,
       "sidesort: out: File too large\n",
       {"in"}},
      {"standard output into a file",
       {"0", "9", "in"},
       "sorted",
       "sidesort: write error: File too large\n",
       {"in", "sorted"}},
      {"runs",
       {"-S", "1M", "-T", ".", "0", "9", "in", "out"},
       nullptr,
       "sidesort: .: File too large\n",
       {"in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Launch limited;
    limited.file_size_limit = 200 << 10;
    limited.stdout_path = c.stdout_path;
    std::vector<std::string> command = {kSidesort};
    command.insert(command.end(), c.args.begin(), c.args.end());
    test::Result r = test::run(command, dir, limited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(test::read_file(dir / "in") == data);
    EXPECT_EQ(test::folder_entries(dir.path), c.left);
    std::remove((dir / "out").c_str());
    std::remove((dir / "sorted").c_str());
  }
}

// The threads gather the sorted lines side by side, but only one writes
// into a file at a time: in memory, in runs and in the runs' merge, in
// parts or not. The preloaded library fails a write into the folder that
// begins while another is under way.
TEST(SidesortEdges, OneWriterAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers take their own writes";
#endif
  test::TempDir dir;
  std::mt19937 rng(31);
  std::string data;
  char line[40];
  for (int i = 0; i < 200000; ++i) {
    std::snprintf(line, sizeof line, "%09u %s\n",
                  static_cast<unsigned>(rng() % 1000000000),
                  rng() % 3 ? "data" : "some more data");
    data += line;
  }
  test::write_file(dir / "in", data);
  const std::string want = model_sort(data, {{0, 9}});
  struct Case {
    const char* name;
    std::vector<std::string> options;
    /// Where standard output goes, or null for the output file.
    const char* stdout_path;
  } cases[] = {
      {"in memory, the output file", {}, nullptr},
      {"in memory, standard output into a file", {}, "sorted"},
      {"runs merged in parts", {"-S", "2560000"}, "sorted"},
      {"runs merged in levels", {"-S", "100K"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = {
        "env",
        std::string("LD_PRELOAD=") + READ_FAULT_PATH,
        "WRITE_ALONE_DIR=" + dir.path,
        kSidesort,
        "-T",
        dir.path};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {"0", "9", "in"});
    if (c.stdout_path == nullptr) command.push_back("out");
    test::Launch launch;
    launch.stdout_path = c.stdout_path;
    test::Result r = test::run(command, dir, launch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string got = test::read_file(dir / (c.stdout_path ? "sorted" : "out"));
    EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size();
    std::remove((dir / "out").c_str());
    std::remove((dir / "sorted").c_str());
  }
}

// Where the input cannot be mapped (as on Windows, or a file system that
// maps nothing) it is read at offsets, in windows, in parts side by side
// where a window is large: the same result as mapped. Cut short by another
// program after its first read: the cut-short message and status 2, not
// a sort of bytes that were never read.
TEST(SidesortEdges, ReadWhereMappingFails) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers take their own reads";
#endif
  test::TempDir dir;
  std::mt19937 rng(17);
  std::string data;
  char line[32];
  // Above the 16 MiB from which a window is read in parts.
  while (data.size() < (17u << 20)) {
    std::snprintf(line, sizeof line, "%09u %s\n",
                  static_cast<unsigned>(rng() % 1000000000),
                  rng() % 2 ? "data" : "more data");
    data += line;
  }
  test::write_file(dir / "in", data);
  test::Result mapped = test::run({kSidesort, "0", "9", "in"}, dir);
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  struct Case {
    const char* name;
    std::vector<std::string> cut;
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {"in memory", {}, {}, 0},
      {"in windows", {}, {"-S", "8M"}, 0},
      {"cut to half", {"CUT_AFTER_READ_FILE=in"}, {"-S", "8M"}, 2},
      {"its last byte cut",
       {"CUT_AFTER_READ_FILE=in", "CUT_OFF=1"},
       {"-S", "8M"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "in", data);
    std::vector<std::string> command = {
        "env", std::string("LD_PRELOAD=") + READ_FAULT_PATH,
        "MMAP_FAIL_FILE=in"};
    command.insert(command.end(), c.cut.begin(), c.cut.end());
    command.insert(command.end(), {kSidesort, "-T", dir.path});
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {"0", "9", "in", "out"});
    test::Result r = test::run(command, dir);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(test::read_file(dir / "out") == mapped.out);
    } else {
      EXPECT_EQ(r.err, kCutShort);
      EXPECT_EQ(test::folder_entries(dir.path), std::vector<std::string>{"in"});
    }
    std::remove((dir / "out").c_str());
  }
}

}  // namespace
