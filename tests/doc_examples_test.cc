// The examples of the READMEs and doc/: each "$ command" line in a code
// block is run from the top of the source tree on the files of examples/,
// and must print what the page shows after it, byte for byte.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

using namespace end_to_end;

struct Example {
  std::string page;
  int line;
  std::string command, out;
};

// "$ " lines inside ``` blocks, each with the lines after it up to the next
// "$ " line or the end of the block.
std::vector<Example> examples_of(const std::string& page) {
  std::vector<Example> found;
  std::istringstream in(test::read_file(std::string(SOURCE_DIR) + "/" + page));
  bool in_block = false, in_example = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block;
      in_example = false;
    } else if (in_block && line.rfind("$ ", 0) == 0) {
      found.push_back({page, number, line.substr(2), ""});
      in_example = true;
    } else if (in_example) {
      found.back().out += line + "\n";
    }
  }
  return found;
}

// The command as the tests' programs run it: the built paths the pages
// name are replaced by the programs under test.
std::string with_programs(std::string command) {
  const std::pair<const char*, const std::vector<std::string>*> programs[] = {
      {"build/sidecmp/sidecmp", &g_sidecmp},
      {"build/sidepick/sidepick", &g_sidepick},
      {"build/sidesort/sidesort", &g_sidesort}};
  for (const auto& [path, words] : programs) {
    if (command.rfind(path, 0) == 0 && !words->empty()) {
      command = "'" + words->front() + "'" + command.substr(std::strlen(path));
    }
  }
  return command;
}

std::string output_of(const std::string& command) {
  std::string shell = "cd '" + std::string(SOURCE_DIR) + "' && " + command;
  std::string out;
  if (FILE* p = popen(shell.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
      out.append(buf, n);
    }
    pclose(p);
  }
  return out;
}

std::vector<std::string> pages() {
  std::vector<std::string> names = {"README.md", "README.ja.md"};
  if (DIR* dir = opendir((std::string(SOURCE_DIR) + "/doc").c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 3 && name.substr(name.size() - 3) == ".md") {
        names.push_back("doc/" + name);
      }
    }
    closedir(dir);
  }
  return names;
}

TEST(DocExamples, PrintWhatThePagesShow) {
  if (g_windows) GTEST_SKIP() << "the pages show the Linux build";
  for (const std::string& page : pages()) {
    std::vector<Example> examples = examples_of(page);
    if (page.rfind("README", 0) == 0) {
      EXPECT_FALSE(examples.empty()) << page << " shows no example";
    }
    for (const Example& e : examples) {
      SCOPED_TRACE(e.page + ":" + std::to_string(e.line) + ": " + e.command);
      EXPECT_EQ(e.out, output_of(with_programs(e.command)));
    }
  }
}

}  // namespace
