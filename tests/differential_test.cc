// Both merges against the plain model in model.h, on random small inputs:
// keys over a few awkward bytes, one to three fields, CR LF and LF, a last
// line without a line feed, 0x1A, duplicates, every mode; output, status
// and order messages. Most cases run in-process with small read buffers;
// some run through the built programs.
//
//   DIFF_SEED=N   another seed (the default is fixed, so runs repeat)
//   DIFF_CASES=N  random cases per check (default 3000)
//
// A mismatch prints the seed and the smallest failing case found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "keyed/keyed_lines.h"
#include "keyed/merge_job.h"
#include "keyed/operands.h"
#include "model.h"
#include "sidecmp/merge_compare.h"
#include "sidepick/merge_select.h"
#include "sidesort/key_join.h"
#include "sidesort/sorted_merge.h"
#include "support.h"

namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

const uint64_t kSeed = env_number("DIFF_SEED", 20261214);
const size_t kCases = env_number("DIFF_CASES", 3000);

// splitmix64: the same numbers from a seed on every platform.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  bool percent(int p) { return below(100) < static_cast<size_t>(p); }
};

// One input as pieces of raw bytes, so a shrink can drop or change a piece.
// A piece is a line with its line end, or whatever follows a 0x1A.
using Side = std::vector<std::string>;

std::string join(const Side& side) {
  std::string bytes;
  for (const std::string& piece : side) bytes += piece;
  return bytes;
}

struct Case {
  bool pick = false;  // sidepick, else sidecmp
  std::vector<int32_t> starts_l, starts_r, lengths;
  bool has_mode = true;
  int32_t mode = -1;
  Side left, right;
  size_t capacity = 4096, chunk = 4096;
  /// sidecmp's -x ranges, in the order given.
  model::LeftOuts left_out;
};

struct Outcome {
  std::string out;
  int status = -1;
  std::string err;
  bool operator==(const Outcome& o) const {
    return out == o.out && status == o.status;
  }
};

enum class Kind { kSorted, kUnsorted, kOther };

struct Expected {
  Kind kind = Kind::kOther;
  Outcome outcome;
  /// The order messages, without the program's name.
  std::vector<std::string> faults;
};

Expected expect(const Case& c) {
  std::vector<std::string> left = model::read_lines(join(c.left));
  std::vector<std::string> right = model::read_lines(join(c.right));
  auto keys_l = model::cut_keys(left, c.starts_l, c.lengths);
  auto keys_r = model::cut_keys(right, c.starts_r, c.lengths);
  Expected e;
  if (!keys_l || !keys_r) return e;
  bool sorted_l = model::ascending(*keys_l, c.pick);
  bool sorted_r = model::ascending(*keys_r, c.pick);
  int32_t mode = c.has_mode ? c.mode : -1;
  if (sorted_l && sorted_r) {
    e.kind = Kind::kSorted;
    e.outcome.status = 0;
    e.outcome.out = c.pick ? model::sidepick(*keys_l, right, *keys_r, mode)
                           : model::sidecmp(left, *keys_l, right, *keys_r, mode,
                                            c.left_out);
  } else if (!c.pick) {
    e.kind = Kind::kUnsorted;
    model::Outcome merged = model::sidecmp_merge(
        left, model::cut_each(left, c.starts_l, c.lengths), right,
        model::cut_each(right, c.starts_r, c.lengths), mode, c.left_out);
    e.outcome.status = 2;
    e.outcome.out = merged.out;
    e.faults = merged.faults;
  } else {
    e.kind = Kind::kUnsorted;
    model::Outcome merged =
        model::sidepick_merge(right, *keys_l, *keys_r, mode);
    e.outcome.status = 2;
    e.outcome.out = merged.out;
    e.faults = merged.faults;
  }
  return e;
}

// Whether |err| holds exactly the order messages |e| expects from
// |program|.
bool err_matches(const Expected& e, const std::string& program,
                 const std::string& err) {
  std::string want, got;
  for (const std::string& fault : e.faults) {
    want += program + ": " + fault + "\n";
  }
  int hints = 0;
  std::istringstream lines(model::without_sort_hint(err, &hints));
  for (std::string line; std::getline(lines, line);) {
    // The model leaves the warning about bytes after a 0x1A to the
    // end-to-end tables.
    if (line.find(": warning: the input ends at a byte 0x1A;") !=
        std::string::npos) {
      continue;
    }
    got += line + "\n";
  }
  return want == got && hints == model::fault_count(e.faults);
}

// The -x options for |ranges|, in their order.
std::vector<std::string> left_out_options(const model::LeftOuts& ranges) {
  std::vector<std::string> words;
  for (const model::LeftOut& range : ranges) {
    words.push_back("-x");
    words.push_back(std::to_string(range.begin) + "," +
                    std::to_string(range.length));
  }
  return words;
}

// The ranges as sidecmp's option reader hands them to the merge.
std::vector<ByteSpan> read_left_out(const model::LeftOuts& ranges) {
  std::vector<std::string> words = left_out_options(ranges);
  words.insert(words.begin(), "sidecmp");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  test::Capture c;
  MergeOptions options;
  int argc = static_cast<int>(words.size());
  EXPECT_EQ(argc,
            read_merge_options(argc, argv.data(), true, &options, &c.reporter));
  EXPECT_EQ("", c.finish(0).err);
  return options.left_out;
}

Outcome run_in_process(const Case& c) {
  int32_t mode = c.has_mode ? c.mode : -1;
  KeyFields fields_l(c.starts_l, c.lengths), fields_r(c.starts_r, c.lengths);
  std::vector<ByteSpan> left_out = read_left_out(c.left_out);
  test::Result r = test::run_merge(
      join(c.left), join(c.right), c.capacity, c.chunk,
      [&](LineSource* l, LineSource* rs, Output* out, const Reporter* rep) {
        return c.pick
                   ? merge_select_sources(l, rs, fields_l, fields_r,
                                          select_mode(mode), out, rep)
                   : merge_compare_sources(l, rs, fields_l, compare_mode(mode),
                                           out, rep, nullptr, left_out);
      },
      key_extent(fields_l), key_extent(fields_r));
  Outcome o;
  o.out = r.out;
  o.status = r.status;
  o.err = r.err;
  return o;
}

// Runs the built program on the case written to files named as in-process
// inputs are, so that the model's messages name them.
Outcome run_program(const Case& c) {
  test::TempDir dir;
  test::write_file(dir / "l", join(c.left));
  test::write_file(dir / "r", join(c.right));
  std::vector<std::string> args = left_out_options(c.left_out);
  args.insert(args.begin(), c.pick ? SIDEPICK_PATH : SIDECMP_PATH);
  for (size_t i = 0; i < c.lengths.size(); ++i) {
    args.push_back(std::to_string(c.starts_l[i]));
    args.push_back(std::to_string(c.lengths[i]));
  }
  args.push_back("l");
  if (c.pick) {
    for (int32_t start : c.starts_r) args.push_back(std::to_string(start));
  }
  args.push_back("r");
  if (c.has_mode) args.push_back(std::to_string(c.mode));
  test::Result r = test::run(args, dir);
  Outcome result;
  result.out = r.out;
  result.status = r.status;
  result.err = r.err;
  return result;
}

// Bytes from a few that matter: NUL, CR, a Shift_JIS lead byte, 0xFF, a
// letter; 0x1A now and then, ending the input early.
const char kBytes[] = {'\0', '\r', '\x81', '\xFF', 'A'};

std::string random_line(Rng& rng, size_t length, size_t alphabet) {
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    line +=
        rng.below(40 + 2 * length) == 0 ? '\x1A' : kBytes[rng.below(alphabet)];
  }
  return line;
}

int32_t max_start(const std::vector<int32_t>& starts) {
  return *std::max_element(starts.begin(), starts.end());
}

// Lines long enough for their key, sorted by key unless |shuffle|, with
// unique keys for sidecmp; line ends and an early 0x1A at random. The model
// decides afterwards what the bytes really are.
Case random_case(Rng& rng, bool pick, bool shuffle) {
  Case c;
  c.pick = pick;
  size_t n = 1 + rng.below(3);
  bool shifted = !rng.percent(30);
  int32_t shift = static_cast<int32_t>(rng.below(3));
  // Now and then long keys, which are compared a word at a time.
  bool long_keys = rng.percent(20);
  static const int32_t kLongLengths[] = {-1, 8, 9, 15, 16, 17, 33, 40};
  for (size_t i = 0; i < n; ++i) {
    c.starts_l.push_back(static_cast<int32_t>(rng.below(4)));
    c.lengths.push_back(long_keys
                            ? kLongLengths[rng.below(std::size(kLongLengths))]
                            : static_cast<int32_t>(rng.below(6)) - 1);
    c.starts_r.push_back(!pick     ? c.starts_l[i]
                         : shifted ? c.starts_l[i] + shift
                                   : static_cast<int32_t>(rng.below(4)));
  }
  static const int32_t kCmpModes[] = {-1, -1, 0, 1, 2, 3, 4, -2, 7};
  static const int32_t kPickModes[] = {1, 1, 2, 2, 0, 3, -1};
  c.has_mode = pick || !rng.percent(20);
  c.mode = pick ? kPickModes[rng.below(std::size(kPickModes))]
                : kCmpModes[rng.below(std::size(kCmpModes))];
  // Some cases long enough, in buffers large enough, for the paths that
  // look at 64 bytes at a time and for runs of paired lines.
  bool many = rng.percent(30);
  size_t most_lines = many ? 40 : 7;
  c.capacity = 1 + rng.below(many ? 4096 : rng.percent(50) ? 8 : 100);
  c.chunk = 1 + rng.below(many ? 4096 : rng.percent(50) ? 8 : 100);
  size_t alphabet = 1 + rng.below(long_keys ? 2 : std::size(kBytes));
  auto line_for = [&](const std::vector<int32_t>& starts) {
    size_t extra = long_keys ? rng.below(45) : rng.below(5);
    return random_line(rng, static_cast<size_t>(max_start(starts)) + extra,
                       alphabet);
  };
  std::vector<std::string> left, right;
  for (size_t i = rng.below(most_lines); i > 0; --i)
    left.push_back(line_for(c.starts_l));
  for (size_t i = rng.below(most_lines); i > 0; --i) {
    if (left.empty() || rng.percent(50)) {
      right.push_back(line_for(c.starts_r));
      continue;
    }
    // From a left line, so keys meet and whole lines repeat.
    std::string line = left[rng.below(left.size())];
    if (pick && shifted) {
      line = random_line(rng, static_cast<size_t>(shift), alphabet) + line;
    }
    if (!line.empty() && rng.percent(50)) {
      line[rng.below(line.size())] ^= 1;
    }
    if (!pick || shifted) right.push_back(line);
  }
  auto arrange = [&](std::vector<std::string>& lines,
                     const std::vector<int32_t>& starts) {
    if (pick && !lines.empty() && rng.percent(40)) {
      lines.push_back(lines[rng.below(lines.size())]);
    }
    if (shuffle) {
      for (size_t i = lines.size(); i > 1; --i) {
        std::swap(lines[i - 1], lines[rng.below(i)]);
      }
      return;
    }
    auto key = [&](const std::string& line) {
      return *model::cut_key(line, starts, c.lengths);
    };
    std::stable_sort(
        lines.begin(), lines.end(),
        [&](const auto& a, const auto& b) { return key(a) < key(b); });
    if (!pick) {
      lines.erase(std::unique(lines.begin(), lines.end(),
                              [&](const auto& a, const auto& b) {
                                return key(a) == key(b);
                              }),
                  lines.end());
    }
  };
  arrange(left, c.starts_l);
  arrange(right, c.starts_r);
  auto pieces = [&](const std::vector<std::string>& lines) {
    Side side;
    for (size_t i = 0; i < lines.size(); ++i) {
      bool last = i + 1 == lines.size();
      // A CR at the end of a line stays data only before CR LF.
      bool crlf =
          rng.percent(40) || (!lines[i].empty() && lines[i].back() == '\r');
      bool bare = last && !lines[i].empty() && rng.percent(30);
      side.push_back(lines[i] + (bare ? "" : crlf ? "\r\n" : "\n"));
    }
    if (rng.percent(10))
      side.push_back(
          "\x1A"
          "junk\n");
    return side;
  };
  c.left = pieces(left);
  c.right = pieces(right);
  return c;
}

std::string escape(std::string_view bytes) {
  std::string text = "\"";
  for (char byte : bytes) {
    unsigned char b = static_cast<unsigned char>(byte);
    if (b == '\n') {
      text += "\\n";
    } else if (b == '\r') {
      text += "\\r";
    } else if (b == '"' || b == '\\') {
      text += '\\';
      text += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text + "\"";
}

std::string describe(const Case& c) {
  std::ostringstream s;
  s << (c.pick ? "sidepick" : "sidecmp") << " starts_l";
  for (int32_t v : c.starts_l) s << ' ' << v;
  s << " lengths";
  for (int32_t v : c.lengths) s << ' ' << v;
  if (c.pick) {
    s << " starts_r";
    for (int32_t v : c.starts_r) s << ' ' << v;
  }
  for (const model::LeftOut& range : c.left_out) {
    s << " -x " << range.begin << ',' << range.length;
  }
  s << " mode " << (c.has_mode ? std::to_string(c.mode) : "none")
    << " capacity " << c.capacity << " chunk " << c.chunk << "\n  left  "
    << escape(join(c.left)) << "\n  right " << escape(join(c.right));
  return s.str();
}

// The checks a case must pass; returns what went wrong, or "".
using Check = std::function<std::string(const Case&)>;

// Drops and simplifies pieces while the case still fails the same check.
Case shrink(Case c, const Check& check) {
  auto candidates = [](const Case& from) {
    std::vector<Case> out;
    for (Side Case::*side : {&Case::left, &Case::right}) {
      for (size_t i = 0; i < (from.*side).size(); ++i) {
        Case d = from;
        (d.*side).erase((d.*side).begin() + static_cast<long>(i));
        out.push_back(d);
        const std::string& piece = (from.*side)[i];
        for (size_t j = 0; j < piece.size(); ++j) {
          if (piece[j] == '\n') continue;
          d = from;
          (d.*side)[i].erase(j, 1);
          out.push_back(d);
          if (piece[j] == 'A') continue;
          d = from;
          (d.*side)[i][j] = 'A';
          out.push_back(d);
        }
      }
    }
    for (size_t i = 0; i < from.left_out.size(); ++i) {
      Case d = from;
      d.left_out.erase(d.left_out.begin() + static_cast<long>(i));
      out.push_back(d);
    }
    if (from.lengths.size() > 1) {
      for (size_t i = 0; i < from.lengths.size(); ++i) {
        Case d = from;
        d.starts_l.erase(d.starts_l.begin() + static_cast<long>(i));
        d.starts_r.erase(d.starts_r.begin() + static_cast<long>(i));
        d.lengths.erase(d.lengths.begin() + static_cast<long>(i));
        out.push_back(d);
      }
    }
    return out;
  };
  for (bool progress = true; progress;) {
    progress = false;
    for (const Case& d : candidates(c)) {
      if (!check(d).empty()) {
        c = d;
        progress = true;
        break;
      }
    }
  }
  return c;
}

void report_failure(const Case& c, const Check& check, const char* what) {
  Case small = shrink(c, check);
  ADD_FAILURE() << what << " (DIFF_SEED=" << kSeed << ")\n"
                << describe(small) << "\n"
                << check(small);
}

std::string outcome_text(const Outcome& o) {
  return "status " + std::to_string(o.status) + " output " + escape(o.out);
}

std::string expected_text(const Expected& e) {
  std::string text = outcome_text(e.outcome) + " messages";
  for (const std::string& fault : e.faults) text += " " + escape(fault);
  return text;
}

// The model's output and status, and exactly the order messages it
// expects.
std::string compare(const Expected& e, const Outcome& got,
                    const std::string& program) {
  if (got == e.outcome && err_matches(e, program, got.err)) {
    return "";
  }
  return "  model   " + expected_text(e) + "\n  " + program + " " +
         outcome_text(got) + "\n  stderr  " + escape(got.err);
}

std::string check_in_process(const Case& c, Kind kind) {
  Expected e = expect(c);
  if (e.kind != kind) return "";
  return compare(e, run_in_process(c), "merge");
}

std::string check_program(const Case& c, Kind kind) {
  Expected e = expect(c);
  if (e.kind != kind) return "";
  return compare(e, run_program(c), c.pick ? "sidepick" : "sidecmp");
}

struct Tally {
  size_t cases = 0, checked = 0;
  bool failed = false;
  std::map<std::string, size_t> seen;
};

// Runs |count| random cases of one kind through |check|; stops at the first
// failure, shrunk.
Tally run_random(bool pick, Kind kind, size_t count, uint64_t stream,
                 std::string (*check)(const Case&, Kind)) {
  Rng rng{kSeed * 0x100 + stream};
  Tally tally;
  Check bound = [&](const Case& c) { return check(c, kind); };
  for (size_t i = 0; i < count; ++i) {
    Case c = random_case(rng, pick, kind != Kind::kSorted);
    ++tally.cases;
    Expected e = expect(c);
    if (e.kind != kind) continue;
    ++tally.checked;
    std::string all = join(c.left) + join(c.right);
    if (all.find('\x1A') != std::string::npos) ++tally.seen["0x1A"];
    if (all.find("\r\n") != std::string::npos) ++tally.seen["CR LF"];
    for (int32_t length : c.lengths) {
      if (length >= 8) ++tally.seen["long key"];
    }
    if (!c.left.empty() && c.left.back().back() != '\n') ++tally.seen["no LF"];
    const std::string& out = e.outcome.out;
    for (const char* marker : {" < ", " > ", " = ", " | "}) {
      if (out.find(marker) != std::string::npos) ++tally.seen[marker];
    }
    if (pick && !out.empty()) ++tally.seen["mode " + std::to_string(c.mode)];
    if (model::fault_count(e.faults) == 2) ++tally.seen["both inputs named"];
    std::string failure = check(c, kind);
    if (!failure.empty()) {
      report_failure(c, bound, "mismatch");
      tally.failed = true;
      break;
    }
  }
  return tally;
}

// Each behaviour the generator is meant to reach must be reached, or the
// comparison proves less than it seems to.
void expect_reached(const Tally& t, std::initializer_list<const char*> names) {
  if (t.failed) return;
  EXPECT_GT(t.checked, t.cases / 3) << "too few usable cases";
  for (const char* name : names) {
    EXPECT_GT(t.seen.count(name), 0u) << "never reached: " << name;
  }
}

TEST(Differential, SidecmpSortedInProcess) {
  Tally t = run_random(false, Kind::kSorted, kCases, 1, check_in_process);
  expect_reached(
      t, {"0x1A", "CR LF", "no LF", "long key", " < ", " > ", " = ", " | "});
}

TEST(Differential, SidepickSortedInProcess) {
  Tally t = run_random(true, Kind::kSorted, kCases, 2, check_in_process);
  expect_reached(t, {"0x1A", "CR LF", "no LF", "long key", "mode 1", "mode 2"});
}

TEST(Differential, UnsortedInputIsNamedAndEndsWithStatus2) {
  Tally cmp =
      run_random(false, Kind::kUnsorted, kCases / 3, 3, check_in_process);
  Tally pick =
      run_random(true, Kind::kUnsorted, kCases / 3, 4, check_in_process);
  // A fault on each side, so that one cannot hide behind the other; and
  // sidepick's output compared in both modes that print.
  if (!cmp.failed) {
    EXPECT_GT(cmp.seen.count("both inputs named"), 0u);
  }
  if (!pick.failed) {
    EXPECT_GT(pick.seen.count("both inputs named"), 0u);
    EXPECT_GT(pick.seen.count("mode 1"), 0u);
    EXPECT_GT(pick.seen.count("mode 2"), 0u);
  }
}

// After a fault the left key no longer bounds the remembered one: a right
// line with the key of the last match is matched whatever the left line.
TEST(Differential, SidepickMatchesAFurtherDuplicateAfterAFault) {
  Case c;
  c.pick = true;
  c.starts_l = c.starts_r = {0};
  c.lengths = {1};
  c.mode = 2;
  c.left = {"b\n", "a\n"};
  c.right = {"b\n", "b\n"};
  Outcome got = run_in_process(c);
  EXPECT_EQ("b\nb\n", got.out);
  EXPECT_EQ(2, got.status);
  EXPECT_EQ(0u, got.err.rfind("merge: l:2: is not in sorted order", 0));
  EXPECT_EQ("", check_in_process(c, Kind::kUnsorted));
}

// Two lines the same on both sides with one key: the second pair meets
// the run of pairs, which must leave the duplicate to the order check.
// Bytes follow, as a run of pairs reads ahead.
TEST(Differential, SidecmpDuplicateWhereARunOfPairsStarts) {
  Case c;
  c.starts_l = c.starts_r = {0};
  c.lengths = {1};
  std::string tail = "2" + std::string(100, 'x') + "\n";
  c.left = c.right = {"1\n", "1\n", tail};
  Outcome got = run_in_process(c);
  EXPECT_EQ(2, got.status);
  EXPECT_EQ(0u, got.err.rfind("merge: l:2: duplicate key", 0)) << got.err;
  EXPECT_EQ("", check_in_process(c, Kind::kUnsorted));
}

// Keys alike in the 32 bytes shown of their first field that differs: the
// model and both merges name where they differ, in either file.
TEST(Differential, KeysAlikeUpToTheCut) {
  const std::string alike(33, 'k');
  for (bool pick : {false, true}) {
    Case c;
    c.pick = pick;
    c.starts_l = c.starts_r = {0, 0};
    c.lengths = {1, -1};
    c.mode = pick ? 1 : 2;
    c.left = {alike + "b\n", alike + "a\n"};
    c.right = {"a\n", alike + "x2\n", alike + "x1\n"};
    Expected e = expect(c);
    ASSERT_EQ(Kind::kUnsorted, e.kind);
    ASSERT_EQ(4u, e.faults.size());
    EXPECT_EQ(
        "in key field 2 the keys first differ at offset 33: \"a\" "
        "after \"b\"",
        e.faults[1]);
    EXPECT_EQ("", check_in_process(c, Kind::kUnsorted)) << pick;
  }
}

// sidecmp on sorted files of many lines, over several of the 64-byte blocks
// the run of pairs reads ahead by: the right lines mostly the left ones,
// many changed only inside the ranges left out, keys there too. The ranges
// come in any order, overlapping, empty or past every line.
Case left_out_case(Rng& rng) {
  Case c;
  for (size_t i = 1 + rng.below(2); i > 0; --i) {
    c.starts_l.push_back(static_cast<int32_t>(rng.below(6)));
    c.lengths.push_back(static_cast<int32_t>(1 + rng.below(3)));
  }
  c.starts_r = c.starts_l;
  static const int32_t kModes[] = {-1, -1, -1, 2, 3};
  c.mode = kModes[rng.below(std::size(kModes))];
  for (size_t k = 1 + rng.below(4); k > 0; --k) {
    c.left_out.push_back(
        {rng.below(14), rng.percent(10) ? 1000000 : rng.below(6)});
  }
  c.capacity = 64 + rng.below(4096);
  c.chunk = 64 + rng.below(4096);
  auto random_text = [&](size_t length) {
    std::string text;
    while (text.size() < length) text += static_cast<char>('0' + rng.below(8));
    return text;
  };
  std::vector<std::string> left, right;
  for (size_t i = 60 + rng.below(140); i > 0; --i) {
    left.push_back(random_text(6 + rng.below(20)));
  }
  for (const std::string& line : left) {
    size_t roll = rng.below(100);
    std::string copy = line;
    if (roll < 35) {
      const model::LeftOut& range = c.left_out[rng.below(c.left_out.size())];
      if (range.begin < copy.size() && range.length > 0) {
        size_t room = std::min(range.length, copy.size() - range.begin);
        copy[range.begin + rng.below(room)] =
            static_cast<char>('0' + rng.below(8));
      }
    } else if (roll < 45) {
      copy[rng.below(copy.size())] ^= 1;
    } else if (roll < 55) {
      copy = random_text(6 + rng.below(20));
    } else if (roll < 60) {
      continue;
    }
    right.push_back(copy);
  }
  auto arrange = [&](std::vector<std::string>* lines) {
    auto key = [&](const std::string& line) {
      return *model::cut_key(line, c.starts_l, c.lengths);
    };
    std::stable_sort(
        lines->begin(), lines->end(),
        [&](const auto& a, const auto& b) { return key(a) < key(b); });
    lines->erase(std::unique(lines->begin(), lines->end(),
                             [&](const auto& a, const auto& b) {
                               return key(a) == key(b);
                             }),
                 lines->end());
    // Mostly one line end in a file, as the run of pairs needs.
    bool crlf = rng.percent(40);
    Side side;
    for (const std::string& line : *lines) {
      side.push_back(line + (crlf != rng.percent(5) ? "\r\n" : "\n"));
    }
    return side;
  };
  c.left = arrange(&left);
  c.right = arrange(&right);
  return c;
}

TEST(Differential, RangesLeftOutOverManyBlocks) {
  Rng rng{kSeed * 0x100 + 41};
  Check in_process = [](const Case& c) {
    return check_in_process(c, Kind::kSorted);
  };
  Check program = [](const Case& c) { return check_program(c, Kind::kSorted); };
  bool paired_outside = false, out_of_order = false;
  for (size_t i = 0; i < kCases / 10; ++i) {
    Case c = left_out_case(rng);
    ASSERT_EQ(Kind::kSorted, expect(c).kind);
    Case plain = c;
    plain.left_out.clear();
    paired_outside =
        paired_outside || expect(c).outcome.out != expect(plain).outcome.out;
    for (size_t k = 1; k < c.left_out.size(); ++k) {
      out_of_order =
          out_of_order || c.left_out[k].begin < c.left_out[k - 1].begin;
    }
    const Check& check = i % 25 == 0 ? program : in_process;
    if (!check(c).empty()) {
      report_failure(c, check, "mismatch");
      return;
    }
  }
  // Pairs the ranges make, from ranges given out of order; else the
  // comparison proves less than it seems to.
  EXPECT_TRUE(paired_outside);
  EXPECT_TRUE(out_of_order);
}

// The case in files, merged in one pass or, with |parallel|, in key ranges.
Outcome run_files(const Case& c, const test::TempDir& dir,
                  const ParallelSettings* parallel,
                  ParallelStats* stats = nullptr) {
  int32_t mode = c.has_mode ? c.mode : -1;
  KeyFields fields_l(c.starts_l, c.lengths), fields_r(c.starts_r, c.lengths);
  MergeJob job = c.pick
                     ? merge_select_job(fields_l, fields_r, select_mode(mode))
                     : merge_compare_job(fields_l, compare_mode(mode));
  test::Result r = test::run_files(job, dir / "l", dir / "r", parallel, stats);
  Outcome o;
  o.out = r.out;
  o.status = r.status;
  o.err = r.err;
  return o;
}

// The parallel path with ranges of a few lines against the one-pass merge:
// the same output, messages and status, whatever the input.
std::string check_parallel(const Case& c, Kind, ParallelStats* stats) {
  static test::TempDir dir;
  test::write_file(dir / "l", join(c.left));
  test::write_file(dir / "r", join(c.right));
  Outcome one_pass = run_files(c, dir, nullptr);
  for (int64_t range_bytes : {1, 9, 40}) {
    ParallelSettings settings;
    settings.threads = 3;
    settings.range_bytes = range_bytes;
    settings.min_bytes = 0;
    ParallelStats here;
    Outcome parallel = run_files(c, dir, &settings, &here);
    if (stats != nullptr) {
      stats->ranges += here.ranges;
      stats->vouched += here.vouched;
    }
    if (!(parallel == one_pass) || parallel.err != one_pass.err) {
      return "  ranges of " + std::to_string(range_bytes) +
             " bytes: " + outcome_text(parallel) + "\n  stderr " +
             escape(parallel.err) + "\n  one pass: " + outcome_text(one_pass) +
             "\n  stderr " + escape(one_pass.err);
    }
  }
  return "";
}

TEST(Differential, ParallelPathAsOnePass) {
  for (bool pick : {false, true}) {
    for (bool shuffle : {false, true}) {
      SCOPED_TRACE(std::string(pick ? "sidepick" : "sidecmp") +
                   (shuffle ? ", unsorted" : ", sorted"));
      Rng rng{kSeed * 0x100 + 9 + 2 * pick + shuffle};
      ParallelStats stats;
      Check bound = [](const Case& c) {
        return check_parallel(c, Kind::kOther, nullptr);
      };
      for (size_t i = 0; i < kCases / 6; ++i) {
        Case c = random_case(rng, pick, shuffle);
        c.has_mode = c.has_mode || pick;
        if (!check_parallel(c, Kind::kOther, &stats).empty()) {
          report_failure(c, bound, "parallel path differs");
          break;
        }
      }
      // Most ranges of sorted input vouch; the check proves little if
      // none do.
      EXPECT_GT(stats.vouched, stats.ranges / (shuffle ? 20 : 2));
    }
  }
}

// The options on random cases. Header and trailer lines: the merge of the
// framed files prints and returns what the merge of the lines between
// them does, each line ending in CR LF; messages may name other
// line numbers, and a 0x1A is gone; sidecmp's, the model's with the
// ranges left out, given in any order. Both options: the parallel path with
// ranges of a few lines prints, says and returns what the one-pass merge
// does, and sorted input still takes it.
TEST(Differential, HeaderTrailerAndRangesLeftOut) {
  static test::TempDir dir;
  for (bool pick : {false, true}) {
    SCOPED_TRACE(pick ? "sidepick" : "sidecmp");
    Rng rng{kSeed * 0x100 + 31 + pick};
    ParallelStats stats;
    for (size_t i = 0; i < kCases / 12; ++i) {
      Case c = random_case(rng, pick, rng.percent(20));
      c.has_mode = c.has_mode || pick;
      int32_t mode = c.has_mode ? c.mode : -1;
      std::vector<std::string> lines_l = model::read_lines(join(c.left));
      std::vector<std::string> lines_r = model::read_lines(join(c.right));
      Framing frame_l{rng.below(3), rng.below(3)};
      Framing frame_r{rng.below(3), rng.below(3)};
      model::LeftOuts ranges;
      for (size_t k = rng.below(3); !pick && k > 0; --k) {
        ranges.push_back({rng.below(8), rng.below(5)});
      }
      std::vector<ByteSpan> spans = read_left_out(ranges);
      KeyFields fields_l(c.starts_l, c.lengths),
          fields_r(c.starts_r, c.lengths);
      auto job = [&](bool framed) {
        MergeJob j =
            pick ? merge_select_job(fields_l, fields_r, select_mode(mode))
                 : merge_compare_job(fields_l, compare_mode(mode), spans);
        if (framed) {
          j.frame_l = frame_l;
          j.frame_r = frame_r;
        }
        return j;
      };
      std::string case_text = "case " + std::to_string(i) + ": left " +
                              escape(join(c.left)) + " right " +
                              escape(join(c.right)) + " frames " +
                              std::to_string(frame_l.header) + "," +
                              std::to_string(frame_l.trailer) + " " +
                              std::to_string(frame_r.header) + "," +
                              std::to_string(frame_r.trailer);
      SCOPED_TRACE(case_text);
      test::write_file(dir / "l", join(c.left));
      test::write_file(dir / "r", join(c.right));
      test::Result one_pass = test::run_files(job(true), dir / "l", dir / "r");
      auto between = [](const std::vector<std::string>& lines,
                        const Framing& f) {
        std::string text;
        for (size_t k = f.header; k + f.trailer < lines.size(); ++k) {
          text += lines[k] + "\r\n";
        }
        return text;
      };
      if (lines_l.size() < frame_l.header + frame_l.trailer ||
          lines_r.size() < frame_r.header + frame_r.trailer) {
        EXPECT_EQ(2, one_pass.status);
        EXPECT_EQ("", one_pass.out);
      } else {
        test::write_file(dir / "l2", between(lines_l, frame_l));
        test::write_file(dir / "r2", between(lines_r, frame_r));
        test::Result plain =
            test::run_files(job(false), dir / "l2", dir / "r2");
        EXPECT_EQ(plain.out, one_pass.out);
        EXPECT_EQ(plain.status, one_pass.status);
        if (!pick) {
          std::vector<std::string> data_l(
              lines_l.begin() + static_cast<long>(frame_l.header),
              lines_l.end() - static_cast<long>(frame_l.trailer));
          std::vector<std::string> data_r(
              lines_r.begin() + static_cast<long>(frame_r.header),
              lines_r.end() - static_cast<long>(frame_r.trailer));
          model::Outcome expected = model::sidecmp_merge(
              data_l, model::cut_each(data_l, c.starts_l, c.lengths), data_r,
              model::cut_each(data_r, c.starts_r, c.lengths), mode, ranges);
          EXPECT_EQ(expected.out, plain.out);
          EXPECT_EQ(expected.status, plain.status);
        }
      }
      for (int64_t range_bytes : {1, 9, 40}) {
        ParallelSettings settings;
        settings.threads = 3;
        settings.range_bytes = range_bytes;
        settings.min_bytes = 0;
        ParallelStats here;
        test::Result parallel =
            test::run_files(job(true), dir / "l", dir / "r", &settings, &here);
        stats.ranges += here.ranges;
        stats.vouched += here.vouched;
        EXPECT_EQ(one_pass.out, parallel.out) << range_bytes;
        EXPECT_EQ(one_pass.err, parallel.err) << range_bytes;
        EXPECT_EQ(one_pass.status, parallel.status) << range_bytes;
      }
      if (testing::Test::HasFailure()) break;
    }
    EXPECT_GT(stats.vouched, stats.ranges / 4);
  }
}

// Found by the random cases: the left file ends in the first range, the
// next range only passes a right line, and the one after cannot vouch. The
// one-pass merge compares every right line left with the key of the last
// match, line 1's, not with the key of the line before.
TEST(Differential, ParallelFallbackAfterRangesPastTheLeftEnd) {
  Case c;
  c.pick = true;
  c.starts_l = {0};
  c.lengths = {8};
  c.starts_r = {1};
  c.mode = 1;
  std::string zeros(8, '\0');
  c.left = {zeros};
  c.right = {"A" + zeros + "\n", "AA\n", "AAA\n", "A" + zeros + "\n"};
  EXPECT_EQ(check_parallel(c, Kind::kOther, nullptr), "");
}

// What a --sort run gives: its output, messages and status, each class
// file's bytes and the counts.
struct SortedRun {
  test::Result result;
  std::string files[kClassCount];
  uint64_t counts[kClassCount] = {};
};

// Runs |job| with --sort on dir/l and dir/r, with a file for each class
// that |files| names, as the programs set it up.
SortedRun run_sorted(MergeJob job, const test::TempDir& dir, const bool* files,
                     ParallelStats* stats) {
  std::string paths[kClassCount];
  const char* named[kClassCount] = {};
  const char* options[kClassCount] = {"--one", "--two", "--three", "--four"};
  for (int c = 0; c < kClassCount; ++c) {
    paths[c] = dir / ("class" + std::to_string(c));
    if (files[c]) named[c] = paths[c].c_str();
  }
  ClassOutputs classes;
  class_files_take(&classes, named, options);
  job.classes = &classes;
  job.merge_opened = merge_sorted_inputs;
  SortedRun run;
  run.result = test::run_files(job, dir / "l", dir / "r", nullptr, stats);
  for (int c = 0; c < kClassCount; ++c) {
    if (files[c]) run.files[c] = test::read_file(paths[c]);
    run.counts[c] = classes.counts[c];
  }
  return run;
}

// A random case's job as the program sets it up, framed and with ranges
// left out as drawn.
MergeJob sorted_job(const Case& c, Rng& rng) {
  int32_t mode = c.has_mode ? c.mode : -1;
  KeyFields fields_l(c.starts_l, c.lengths), fields_r(c.starts_r, c.lengths);
  model::LeftOuts ranges;
  for (size_t k = rng.below(3); !c.pick && k > 0; --k) {
    ranges.push_back({rng.below(8), rng.below(5)});
  }
  MergeJob job = c.pick
                     ? merge_select_job(fields_l, fields_r, select_mode(mode))
                     : merge_compare_job(fields_l, compare_mode(mode),
                                         read_left_out(ranges));
  job.stdout_carries =
      c.pick ? select_mode(mode) != SelectMode::kNone
             : mode >= 0 && compare_mode(mode) != CompareMode::kNone;
  // Small inputs: frames that leave lines to class.
  auto lines = [&rng] { return rng.percent(60) ? 0 : 1 + rng.below(2); };
  job.frame_l = {lines(), lines()};
  job.frame_r = {lines(), lines()};
  job.join.printed_share = 1;
  return job;
}

// --sort where the inputs fit in memory classes every line by key and
// sorts only the lines printed: on random cases, framed, with ranges left
// out and class files, it prints, says, counts and returns what the sort
// followed by the merge does, or leaves the run to the sort.
TEST(Differential, SortByClassesInParallelAsSortThenMerge) {
  static test::TempDir dir;
  for (bool pick : {false, true}) {
    SCOPED_TRACE(pick ? "sidepick" : "sidecmp");
    Rng rng{kSeed * 0x100 + 41 + pick};
    ParallelStats stats;
    size_t cases = kCases / 6;
    for (size_t i = 0; i < cases; ++i) {
      Case c = random_case(rng, pick, rng.percent(80));
      c.has_mode = c.has_mode || pick;
      // Most 0x1A leave bytes after them, which the sort refuses: fewer
      // of those, and now and then one that ends the file.
      for (Side* side : {&c.left, &c.right}) {
        if (rng.percent(80)) {
          for (std::string& piece : *side) {
            std::replace(piece.begin(), piece.end(), '\x1A', 'B');
          }
        }
        if (rng.percent(10)) side->push_back("\x1A");
      }
      MergeJob job = sorted_job(c, rng);
      bool files[kClassCount] = {};
      for (int k = 0; k < (pick ? 2 : 4); ++k) {
        files[k] = rng.percent(k == 2 ? 10 : 40);
      }
      test::write_file(dir / "l", join(c.left));
      test::write_file(dir / "r", join(c.right));
      SCOPED_TRACE("case " + std::to_string(i) + ": left " +
                   escape(join(c.left)) + " right " + escape(join(c.right)));
      SortedRun classed = run_sorted(job, dir, files, &stats);
      job.join.kind = JoinKind::kNone;
      SortedRun sorted = run_sorted(job, dir, files, nullptr);
      EXPECT_EQ(sorted.result.out, classed.result.out);
      EXPECT_EQ(sorted.result.err, classed.result.err);
      EXPECT_EQ(sorted.result.status, classed.result.status);
      for (int k = 0; k < kClassCount; ++k) {
        EXPECT_EQ(sorted.files[k], classed.files[k]) << k;
        EXPECT_EQ(sorted.counts[k], classed.counts[k]) << k;
      }
      if (testing::Test::HasFailure()) break;
    }
    // Many cases are classed, many left to the sort (a short line, a
    // duplicate, a 0x1A, an empty file, every class marked): the check
    // proves little if few are classed.
    EXPECT_GT(stats.classed, cases / 8);
  }
}

// |count| lines whose keys of 16 bytes at byte 0 differ and share one
// join_key_hash, as a hostile input would make them: the hash mixes word
// by word, so each key's second word undoes what its first did.
std::string keys_of_one_hash(size_t count) {
  auto mix = [](uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  };
  auto plain = [](uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      char c = static_cast<char>(word >> (8 * i));
      if (c == '\n' || c == '\r' || c == '\x1A') return false;
    }
    return true;
  };
  std::string text;
  uint64_t after_length = mix(0, 16);
  for (uint64_t i = 1; text.size() < count * 17; ++i) {
    uint64_t first = i * 0x0101010101010101ull;
    uint64_t second = 0x4141414141414141ull ^ mix(after_length, first);
    if (!plain(first) || !plain(second)) continue;
    char key[17];
    std::memcpy(key, &first, 8);
    std::memcpy(key + 8, &second, 8);
    key[16] = '\n';
    text.append(key, 17);
  }
  return text;
}

// Keys that share one hash would have every line look at every other's
// slot in the join's table, in time that grows with the square of their
// number: the join gives them up to the sort, and takes ordinary keys.
TEST(Differential, KeysOfOneHashLeftToTheSort) {
  KeyFields fields({0}, {16});
  std::string crowded = keys_of_one_hash(5000);
  uint64_t hash = join_key_hash(crowded.substr(0, 16), fields);
  for (size_t at = 0; at < crowded.size(); at += 17) {
    ASSERT_EQ(hash, join_key_hash(crowded.substr(at, 16), fields))
        << "line " << at / 17 << ": make the keys again for the new hash";
  }
  std::string plain;
  for (int i = 0; i < 5000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%016d\n", i * 7919);
    plain += line;
  }
  std::vector<ByteSpan> none;
  for (JoinKind kind : {JoinKind::kCompare, JoinKind::kPick}) {
    for (int threads : {1, 4}) {
      JoinRequest q;
      q.kind = kind;
      q.left_out = &none;
      q.budget = uint64_t{1} << 30;
      q.threads = threads;
      JoinResult result;
      JoinInput in = {crowded.data(), crowded.size(), &fields};
      EXPECT_FALSE(join_by_keys(in, in, q, &result)) << threads;
      in = {plain.data(), plain.size(), &fields};
      EXPECT_TRUE(join_by_keys(in, in, q, &result)) << threads;
    }
  }
}

TEST(Differential, BuiltPrograms) {
  size_t count = std::max<size_t>(kCases / 250, 2);
  run_random(false, Kind::kSorted, count, 5, check_program);
  run_random(true, Kind::kSorted, count, 6, check_program);
  run_random(false, Kind::kUnsorted, count / 2, 7, check_program);
  run_random(true, Kind::kUnsorted, count / 2, 8, check_program);
}

}  // namespace
