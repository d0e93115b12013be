// A file for each class of lines, the counts and the exit status: the
// built programs on small files, byte for byte. The parallel path's own
// are in parallel_test.cc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;
using test::read_file;
using test::Result;
using test::TempDir;
using test::write_file;

// Inputs, with the options and key operands that read them.
struct Pair {
  const char* name;
  std::vector<std::string> options;
  std::string left, right;
};

const Pair kPairs[] = {
    {"plain", {}, kLeft.second, kRight.second},
    {"framed: header and trailer lines are no class's",
     {"--header=1", "--trailer=1,2"},
     "HEAD 1\n" + kLeft.second + "END\n",
     "HEAD 2\n" + kRight.second + "END\nEND\n"},
    {"a byte range left out", {"-x", "7,1"}, kLeft.second, kRight.second},
    {"CR LF lines", {}, "001 a\r\n002 b\r\n", "001 a\r\n002 c\r\n003 d\r\n"},
    {"an empty side", {}, "", kRight.second},
};

// The program's words with |options| before the operands and |mode| after.
std::vector<std::string> words(bool compare, std::vector<std::string> options,
                               const char* mode) {
  std::vector<std::string> operands =
      compare ? std::vector<std::string>{"0", "3", "l.txt", "r.txt"}
              : std::vector<std::string>{"0", "3", "l.txt", "0", "r.txt"};
  options.insert(options.end(), operands.begin(), operands.end());
  if (mode != nullptr) options.push_back(mode);
  return options;
}

// Runs |script| in |dir| under sh, with $C and $P for the programs.
Result run_script(const std::string& script, const TempDir& dir) {
  std::string programs;
  for (const char* name : {"sidecmp", "sidepick"}) {
    std::string words;
    for (const std::string& word : command(name, {})) words += word + " ";
    programs += std::string(name[4] == 'c' ? "C" : "P") + "='" + words + "'; ";
  }
  return test::run({"sh", "-c", programs + script}, dir);
}

// Each class file holds what the class's mode prints alone, and standard
// output carries the class the mode operand names, or nothing.
TEST(Classes, EachFileHoldsWhatItsModePrints) {
  struct Program {
    const char* name;
    std::vector<std::string> classes;
    std::vector<const char*> modes;
  };
  const Program programs[] = {
      {"sidecmp",
       {"--left-only", "--right-only", "--same", "--different"},
       {"0", "1", "2", "3"}},
      {"sidepick", {"--absent", "--present"}, {"1", "2"}},
  };
  for (const Program& p : programs) {
    bool compare = std::string(p.name) == "sidecmp";
    for (const Pair& pair : kPairs) {
      if (!compare && !pair.options.empty() && pair.options[0] == "-x") {
        continue;
      }
      SCOPED_TRACE(std::string(p.name) + ", " + pair.name);
      TempDir dir;
      write_file(dir / "l.txt", pair.left);
      write_file(dir / "r.txt", pair.right);
      std::vector<std::string> options = pair.options;
      for (size_t c = 0; c < p.classes.size(); ++c) {
        options.push_back(p.classes[c] + "=c" + std::to_string(c) + ".txt");
      }
      // Without a mode sidecmp prints nothing; sidepick needs one, and one
      // that names no class prints nothing too.
      Result none =
          run(p.name, words(compare, options, compare ? nullptr : "9"), dir);
      EXPECT_EQ(0, none.status) << none.err;
      EXPECT_EQ("", none.out);
      std::vector<std::string> alone;
      for (size_t c = 0; c < p.modes.size(); ++c) {
        Result mode =
            run(p.name, words(compare, pair.options, p.modes[c]), dir);
        EXPECT_EQ(0, mode.status) << mode.err;
        alone.push_back(mode.out);
        EXPECT_EQ(mode.out, read_file(dir / ("c" + std::to_string(c) + ".txt")))
            << p.classes[c];
      }
      // A mode as well: the class files as before, its class on stdout.
      const char* last = p.modes.back();
      Result both = run(p.name, words(compare, options, last), dir);
      EXPECT_EQ(alone.back(), both.out);
      for (size_t c = 0; c < p.modes.size(); ++c) {
        EXPECT_EQ(alone[c],
                  read_file(dir / ("c" + std::to_string(c) + ".txt")));
      }
    }
  }
}

// The counts on standard error, the same words in every language, and the
// exit status that --exit-code gives: 1 where the inputs differ (sidecmp)
// or the mode selected a line (sidepick), trouble still 2.
TEST(Classes, CountsAndExitCodes) {
  const std::pair<std::string, std::string> unsorted = {"r.txt",
                                                        "002 BB y\n001 AA x\n"};
  const std::string hint = sort_hint("sidecmp", "0 3", "r.txt");
  run_cases({
      {"sidecmp: every class, and the output as without",
       "sidecmp",
       {"--counts", "--exit-code", "0", "3", "4", "2", "l.txt", "r.txt"},
       {kLeft, kRight},
       kAll,
       1,
       {"sidecmp: left-only 1 right-only 1 same 1 different 1"}},
      {"sidecmp: all the same, a mode that prints nothing",
       "sidecmp",
       {"--exit-code", "--counts", "0", "3", "l.txt", "l.txt", "9"},
       {kLeft},
       "",
       0,
       {"sidecmp: left-only 0 right-only 0 same 3 different 0"}},
      {"sidecmp: lines that differ only in what is left out",
       "sidecmp",
       {"--exit-code", "-x", "6,1", "0", "3", "l.txt", "r.txt", "2"},
       {{"l.txt", "001 a x\n"}, {"r.txt", "001 a y\n"}},
       "001 a x\n",
       0,
       {}},
      {"sidecmp: trouble is 2, and nothing is counted",
       "sidecmp",
       {"--exit-code", "--counts", "0", "3", "l.txt", "r.txt", "0"},
       {kLeft, unsorted},
       "001 AA x\n004 DD z\n",
       2,
       {"sidecmp: r.txt:2: is not in sorted order: \"001\" after \"002\"",
        hint}},
      {"sidecmp: header and trailer lines are not counted",
       "sidecmp",
       {"--counts", "--header=1", "--trailer=1", "0", "3", "l.txt", "r.txt",
        "9"},
       {{"l.txt", "H\n001 a\nT\n"}, {"r.txt", "H\n001 a\n002 b\nT\n"}},
       "",
       0,
       {"sidecmp: left-only 0 right-only 1 same 1 different 0"}},
      {"sidepick: mode 1 selected lines",
       "sidepick",
       {"--counts", "--exit-code", "0", "3", "l.txt", "2", "r.txt", "1"},
       {kPickLeft, kPickRight},
       "b 002\ne 004\n",
       1,
       {"sidepick: present 3 absent 2"}},
      {"sidepick: mode 2 selected none",
       "sidepick",
       {"--exit-code", "--counts", "0", "3", "l.txt", "2", "r.txt", "2"},
       {{"l.txt", "009 x\n"}, kPickRight},
       "",
       0,
       {"sidepick: present 0 absent 5"}},
      {"sidepick: a mode that selects nothing, which always ends with 0",
       "sidepick",
       {"--exit-code", "0", "3", "l.txt", "2", "r.txt", "7"},
       {kPickLeft, kPickRight},
       "",
       0,
       {"sidepick: mode 7 selects nothing: the modes are 1 and 2"}},
      {"sidepick: said so too where the classes go to files",
       "sidepick",
       {"--exit-code", "--absent=a.txt", "0", "3", "l.txt", "2", "r.txt", "3"},
       {kPickLeft, kPickRight},
       "",
       0,
       {"sidepick: mode 3 selects nothing: the modes are 1 and 2"}},
      // 1 would read as "differences" in a script.
      {"sidecmp: too few operands with --exit-code is trouble",
       "sidecmp",
       {"--exit-code", "0", "3", "l.txt"},
       {kLeft},
       help_text("sidecmp"),
       2,
       {}},
      {"sidepick: too few operands with --exit-code is trouble",
       "sidepick",
       {"--exit-code", "0", "3", "l.txt", "0", "r.txt"},
       {kPickLeft, kPickRight},
       help_text("sidepick"),
       2,
       {}},
  });
  // The counts are for scripts: in English words whatever the locale.
  TempDir dir;
  write_file(dir / "l.txt", kLeft.second);
  write_file(dir / "r.txt", kRight.second);
  std::vector<std::string> japanese = {"env", "LC_ALL=ja_JP.UTF-8"};
  for (const std::string& word :
       command("sidecmp", {"--counts", "0", "3", "l.txt", "r.txt", "9"})) {
    japanese.push_back(word);
  }
  Result r = test::run(japanese, dir);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      with_line_ends("sidecmp: left-only 1 right-only 1 same 1 different 1\n"),
      r.err);
}

// A class file that is an input, one file for two classes, and one where
// standard output goes while that carries a class are refused before
// anything is read or cut; a write error names the file.
TEST(Classes, RefusedFilesAndWriteErrors) {
  struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* stdout_path;
    std::string err;
  };
  const Refusal refusals[] = {
      {"an input",
       {"--same=r.txt", "0", "3", "l.txt", "r.txt"},
       nullptr,
       "sidecmp: r.txt: input file is output file"},
      {"an input by another name",
       {"--absent=./l.txt", "0", "3", "l.txt", "2", "r.txt", "1"},
       nullptr,
       "sidepick: ./l.txt: input file is output file"},
      {"one name for two classes",
       {"--same=kept.txt", "--different=kept.txt", "0", "3", "l.txt", "r.txt"},
       nullptr,
       "sidecmp: kept.txt: one file for two classes: --same and --different"},
      {"two names of one file",
       {"--present=kept.txt", "--absent=./kept.txt", "0", "3", "l.txt", "2",
        "r.txt", "1"},
       nullptr,
       "sidepick: kept.txt: one file for two classes: --absent and "
       "--present"},
      {"where standard output goes, with a mode",
       {"--left-only=kept.txt", "0", "3", "l.txt", "r.txt", "3"},
       "kept.txt",
       "sidecmp: kept.txt: the file of --left-only is where standard output "
       "goes"},
      // Refused after made.txt was made: it is removed.
      {"a later class's file an input",
       {"--same=made.txt", "--different=r.txt", "0", "3", "l.txt", "r.txt"},
       nullptr,
       "sidecmp: r.txt: input file is output file"},
      {"a later class's folder missing",
       {"--left-only=made.txt", "--right-only=no/x.txt", "0", "3", "l.txt",
        "r.txt"},
       nullptr,
       "sidecmp: no/x.txt: No such file or directory"},
      {"a later class's file the first's",
       {"--absent=made.txt", "--present=./made.txt", "0", "3", "l.txt", "2",
        "r.txt", "1"},
       nullptr,
       "sidepick: ./made.txt: one file for two classes: --absent and "
       "--present"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "l.txt", kLeft.second);
    write_file(dir / "r.txt", kRight.second);
    write_file(dir / "kept.txt", "kept\n");
    std::string stdout_path =
        c.stdout_path != nullptr ? dir / c.stdout_path : std::string();
    if (c.stdout_path != nullptr) write_file(stdout_path, "kept\n");
    // The message names the program.
    const char* program =
        c.err.rfind("sidepick", 0) == 0 ? "sidepick" : "sidecmp";
    Result r = run(program, c.args, dir,
                   c.stdout_path != nullptr ? stdout_path.c_str() : nullptr);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(with_line_ends(c.err + "\n"), r.err);
    EXPECT_EQ(kLeft.second, read_file(dir / "l.txt"));
    EXPECT_EQ(kRight.second, read_file(dir / "r.txt"));
    // A shell cuts standard output's file before the program starts.
    if (c.stdout_path == nullptr) {
      EXPECT_EQ("kept\n", read_file(dir / "kept.txt"));
    }
    EXPECT_NE(0, access((dir / "made.txt").c_str(), F_OK));
  }
  // Without a mode standard output carries nothing, and may be that file.
  TempDir dir;
  write_file(dir / "l.txt", kLeft.second);
  write_file(dir / "r.txt", kRight.second);
  std::string same = dir / "same.txt";
  Result r = run("sidecmp", {"--same=same.txt", "0", "3", "l.txt", "r.txt"},
                 dir, same.c_str());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(with_line_ends("001 AA x\n"), read_file(same));
  // A folder that is not there, and a full disk.
  Result missing =
      run("sidepick",
          {"--present=no/p.txt", "0", "3", "l.txt", "2", "r.txt", "1"}, dir);
  EXPECT_EQ(2, missing.status);
  EXPECT_EQ(with_line_ends("sidepick: no/p.txt: No such file or directory\n"),
            missing.err);
  if (g_windows) return;
  Result full =
      run("sidecmp", {"--different=/dev/full", "0", "3", "l.txt", "r.txt", "2"},
          dir);
  EXPECT_EQ(2, full.status);
  EXPECT_EQ("001 AA x\n", full.out);
  EXPECT_EQ("sidecmp: /dev/full: No space left on device\n", full.err);
}

// From pipes: the inputs read once, the classes as from files.
TEST(Classes, FromPipes) {
  if (g_windows) GTEST_SKIP() << "/dev/stdin is Linux's";
  TempDir dir;
  write_file(dir / "l.txt", kLeft.second);
  write_file(dir / "r.txt", kRight.second);
  std::vector<std::string> shell = {"sh", "-c", ""};
  std::string program;
  for (const std::string& word : command("sidecmp", {})) program += word + " ";
  shell[2] = "cat l.txt | " + program +
             "--counts --same=s.txt --different=d.txt 0 3 /dev/stdin r.txt 1";
  Result r = test::run(shell, dir);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("003 CC w\n", r.out);
  EXPECT_EQ("001 AA x\n", read_file(dir / "s.txt"));
  EXPECT_EQ("002 BB y | 002 BB q\n", read_file(dir / "d.txt"));
  EXPECT_EQ("sidecmp: left-only 1 right-only 1 same 1 different 1\n", r.err);
}

}  // namespace

namespace {

// The null device discards what it is given: any number of classes, and
// standard output, may go there. Windows calls it NUL in any case.
TEST(Classes, NullDeviceTakesAnyClasses) {
  const char* null = g_windows ? "NUL" : "/dev/null";
  const char* other = g_windows ? "nul" : "/dev/null";
  TempDir dir;
  write_file(dir / "l.txt", kLeft.second);
  write_file(dir / "r.txt", kRight.second);
  const std::vector<std::string> cases[] = {
      {"--same=" + std::string(null), "--different=" + std::string(null),
       "--left-only=" + std::string(other), "0", "3", "l.txt", "r.txt", "1"},
      {"--absent=" + std::string(null), "--present=" + std::string(other), "0",
       "3", "l.txt", "0", "r.txt", "1"},
  };
  for (const auto& args : cases) {
    bool compare = args[0].rfind("--same", 0) == 0;
    SCOPED_TRACE(args[0]);
    Result r = run(compare ? "sidecmp" : "sidepick", args, dir, null);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
  }
}

// Pipes, FIFOs and devices are compared as objects, as files are: a class
// file that is standard output's pipe, standard error's, an input's or
// standard input's is refused before anything is read (else the class
// comes out twice, or the run waits for ever on its own pipe), and no
// file is left behind.
TEST(Classes, RefusedPipesAndStreams) {
  if (g_windows) GTEST_SKIP() << "pipes named by /dev/fd are Linux's";
  struct Refusal {
    const char* name;
    const char* script;  // $C and $P are the programs; st.txt its status
    const char* err;
  };
  const Refusal refusals[] = {
      {"standard output a pipe",
       "($C --same=/dev/stdout 0 3 l.txt r.txt 2 2>e.txt; echo $? >st.txt) "
       "| cat >o.txt",
       "sidecmp: /dev/stdout: the file of --same is where standard output "
       "goes"},
      {"one pipe under two names",
       "($C --same=/dev/stdout --different=/dev/fd/1 0 3 l.txt r.txt "
       "2>e.txt; echo $? >st.txt) | cat >o.txt",
       "sidecmp: /dev/fd/1: one file for two classes: --same and "
       "--different"},
      {"standard error a pipe",
       "($P --present=/dev/stderr 0 3 l.txt 0 r.txt 1 2>&1 >o.txt; "
       "echo $? >st.txt) | cat >e.txt",
       "sidepick: /dev/stderr: the file of --present is where standard "
       "error goes"},
      {"standard error a file",
       "$C --counts --same=e.txt 0 3 l.txt r.txt 2>e.txt; echo $? >st.txt",
       "sidecmp: e.txt: the file of --same is where standard error goes"},
      {"an input from a pipe",
       "cat l.txt | $C --left-only=/dev/stdin 0 3 /dev/stdin r.txt 2>e.txt; "
       "echo $? >st.txt",
       "sidecmp: /dev/stdin: input file is output file"},
      {"standard input a pipe, not read",
       "cat l.txt | $C --left-only=made.txt --right-only=/dev/stdin 0 3 l.txt "
       "r.txt "
       "2>e.txt; echo $? >st.txt",
       "sidecmp: /dev/stdin: input file is output file"},
      {"an input from a FIFO",
       "mkfifo q; cat l.txt >q & $C --same=made.txt --different=q 0 3 q r.txt "
       "2>e.txt; echo $? >st.txt; wait",
       "sidecmp: q: input file is output file"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "l.txt", kLeft.second);
    write_file(dir / "r.txt", kRight.second);
    Result r = run_script(c.script, dir);
    EXPECT_EQ("2\n", read_file(dir / "st.txt")) << r.err;
    EXPECT_EQ(std::string(c.err) + "\n", read_file(dir / "e.txt"));
    EXPECT_NE(0, access((dir / "made.txt").c_str(), F_OK));
  }
}

}  // namespace

namespace {

// A reader that leaves a class file's pipe is that file's write error,
// named, status 2, whatever the caller set SIGPIPE to; one that leaves
// standard output ends the run as it always did (141, no word), but only
// once the class files are whole.
TEST(Classes, ReadersThatLeave) {
  if (g_windows) GTEST_SKIP() << "SIGPIPE is POSIX's";
  // Far more than a pipe holds.
  std::string left, right;
  for (int i = 0; i < 100000; ++i) {
    left += std::to_string(1000000 + 2 * i) + " x\n";
    right += std::to_string(1000000 + 3 * i) + " x\n";
  }
  struct Leaving {
    const char* name;
    const char* script;
    const char* status;
    const char* err;
  };
  const Leaving cases[] = {
      {"a class file's reader",
       "mkfifo q; head -c 1 q >/dev/null & $C --same=q --different=d.txt "
       "0 7 l.txt r.txt 0 >/dev/null 2>e.txt; echo $? >st.txt; wait",
       "2\n", "sidecmp: q: Broken pipe\n"},
      {"a class file's reader, SIGPIPE ignored",
       "trap '' PIPE; mkfifo q; head -c 1 q >/dev/null & $P --absent=q "
       "0 7 l.txt 0 r.txt 2 >/dev/null 2>e.txt; echo $? >st.txt; wait",
       "2\n", "sidepick: q: Broken pipe\n"},
      {"standard output's reader: the class files whole",
       "($C --counts --different=d.txt --same=s.txt 0 7 l.txt r.txt 0 "
       "2>e.txt; echo $? >st.txt) | head -c 1 >/dev/null",
       "141\n",
       "sidecmp: left-only 66666 right-only 66666 same 33334 "
       "different 0\n"},
      {"standard output's reader, SIGPIPE ignored",
       "trap '' PIPE; ($P --counts --present=s.txt 0 7 l.txt 0 r.txt 1 "
       "2>e.txt; echo $? >st.txt) | head -c 1 >/dev/null",
       "141\n", "sidepick: present 33334 absent 66666\n"},
  };
  for (const Leaving& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "l.txt", left);
    write_file(dir / "r.txt", right);
    Result r = run_script(c.script, dir);
    EXPECT_EQ(c.status, read_file(dir / "st.txt")) << r.err;
    EXPECT_EQ(c.err, read_file(dir / "e.txt"));
    if (c.status[0] == '2') continue;
    bool compare = c.err[4] == 'c';
    Result same = run(
        compare ? "sidecmp" : "sidepick",
        compare
            ? std::vector<std::string>{"0", "7", "l.txt", "r.txt", "2"}
            : std::vector<std::string>{"0", "7", "l.txt", "0", "r.txt", "2"},
        dir);
    EXPECT_EQ(same.out, read_file(dir / "s.txt"));
  }
  // A standard error that cannot be written: the counts asked for are
  // lost, and the status says so.
  TempDir dir;
  write_file(dir / "l.txt", left);
  write_file(dir / "r.txt", right);
  run_script("$C --counts 0 7 l.txt r.txt 9 2>/dev/full; echo $? >st.txt", dir);
  EXPECT_EQ("2\n", read_file(dir / "st.txt"));
}

}  // namespace
