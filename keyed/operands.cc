/*
 * Turns command-line text into numbers and options in layers: digit parsers at the bottom, a
 * table-driven option reader above them, and the merges' own options on top. read_merge_options
 * loops over next_option, which finds the rule an argument matches, and hands each result to
 * take_merge_option, which stores it. An option is known by its position in the rule table, so the
 * tables and the MergeOption enum have to keep one order. Option values are stored as pointers
 * into argv, not as copies, so argv has to outlive the MergeOptions.
 */
#include "operands.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "messages.h"

namespace {

// A count at the start of |text|: ASCII digits, at least one, up to 2^63 -
// 1. |end| gets where they end.
bool parse_count_prefix(const char* text, uint64_t* value, const char** end) {
  const char* p = text;
  uint64_t total = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tested before multiplying, so total never passes the limit: 922337203685477580 may still
    // take a 7, which gives 2^63 - 1, but not an 8.
    if (total > (uint64_t{INT64_MAX} - digit) / 10) return false;
    total = total * 10 + digit;
  }
  *end = p;
  *value = total;
  // Without a digit this is false, though |end| and |value| have been set; on overflow neither is
  // touched.
  return p != text;
}

}  // namespace

int32_t parse_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  // The negative side reaches one further: -2147483648 fits, while 2147483648 becomes 2147483647.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping at each digit, not after the loop, keeps the next multiplication far inside 64 bits
    // however many digits follow.
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool is_plain_number(const char* text) {
  const char* p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  // Blanks and a plus sign are not skipped here as parse_number does, so " 5" and "+5" are not
  // plain; nor is a lone "-".
  if (*p < '0' || *p > '9') return false;
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) return false;
  }
  return *p == '\0';
}

int32_t read_number(const Reporter* r, const char* text, const char* name,
                    int field) {
  int32_t value = parse_number(text);
  if (!is_plain_number(text)) {
    report_lenient_number(r, name, field, text, value);
  }
  return value;
}

namespace {

// The option whose name is the |length| bytes at |name|, or null.
const OptionRule* named(const OptionReader& reader, const char* name,
                        size_t length) {
  for (size_t i = 0; i < reader.count; ++i) {
    const char* rule = reader.rules[i].name;
    // The name in the argument may end at '=' and not at a NUL, so lengths are compared first;
    // that also keeps "head" from matching "header". A rule with only a letter has a null name.
    if (rule != nullptr && std::strlen(rule) == length &&
        std::strncmp(rule, name, length) == 0) {
      return &reader.rules[i];
    }
  }
  return nullptr;
}

const OptionRule* lettered(const OptionReader& reader, char letter) {
  for (size_t i = 0; i < reader.count; ++i) {
    // Rules without a letter hold 0, and a bare "-" has a NUL where its letter would be; without
    // the test for 0 it would match the first of those rules.
    if (letter != 0 && reader.rules[i].letter == letter) {
      return &reader.rules[i];
    }
  }
  return nullptr;
}

// The option at reader->at, which begins with "--": null where it is none
// of the rules. |value| gets what follows '=', or null.
const OptionRule* long_option(const OptionReader& reader, const char* arg,
                              const char** value) {
  const char* name = arg + 2;
  const char* equals = std::strchr(name, '=');
  size_t length =
      equals ? static_cast<size_t>(equals - name) : std::strlen(name);
  *value = equals ? equals + 1 : nullptr;
  return named(reader, name, length);
}

// The rule |arg| is written as, or null; |value| gets the value written
// with it (after '=', or after the letter), or null.
const OptionRule* rule_of(const OptionReader& reader, const char* arg,
                          const char** value) {
  *value = nullptr;
  if (arg[1] == '-') return long_option(reader, arg, value);
  const OptionRule* rule = lettered(reader, arg[1]);
  if (rule == nullptr) return nullptr;
  // "-x5,3" gives "5,3"; a plain "-x" leaves the value null, and next_option then takes the next
  // argument.
  if (arg[2] != '\0') *value = arg + 2;
  // A letter without a value stands alone.
  return !rule->takes_value && *value != nullptr ? nullptr : rule;
}

}  // namespace

bool next_option(OptionReader* reader, OptionRead* read, bool* fault,
                 const Reporter* r) {
  *fault = false;
  if (reader->at >= reader->argc) return false;
  const char* arg = reader->argv[reader->at];
  if (arg[0] != '-') return false;
  if (std::strcmp(arg, "--") == 0) {
    // Steps over the "--" so that reader->at is the operand after it.
    ++reader->at;
    return false;
  }
  const char* value = nullptr;
  bool is_long = arg[1] == '-';
  const OptionRule* rule = rule_of(*reader, arg, &value);
  if (rule == nullptr) {
    // When not strict, an argument such as "-5" ends the options without a fault, and reader->at
    // stays on it as the first operand.
    if (!reader->strict) return false;
    report_option_fault(r, MessageId::kUnknownOption, arg);
    reader->unknown = true;
    *fault = true;
    return false;
  }
  // Moved before the value is looked for, so that a value written as its own argument is the one
  // at reader->at.
  ++reader->at;
  // This subtraction holds because the lookups return pointers into reader->rules itself, not to
  // copies.
  read->index = static_cast<size_t>(rule - reader->rules);
  read->written = is_long ? std::string("--") + rule->name
                          : std::string("-") + rule->letter;
  if (!rule->takes_value) {
    // Only the long form gets here, as in "--counts=1": rule_of gives no rule for a letter with
    // text after it that takes no value. So rule->name is not null.
    if (value != nullptr) {
      report_option_fault(r, MessageId::kOptionTakesNoValue, rule->name);
      *fault = true;
      return false;
    }
    read->value = nullptr;
    return true;
  }
  if (value == nullptr) {
    if (reader->at >= reader->argc) {
      if (is_long) {
        report_option_fault(r, MessageId::kLongOptionNeedsValue, rule->name);
      } else {
        report_option_fault(r, MessageId::kOptionNeedsValue, "", rule->letter);
      }
      *fault = true;
      return false;
    }
    // The next argument is the value whatever it looks like: "-T --sort" takes "--sort" as the
    // folder.
    value = reader->argv[reader->at++];
  }
  read->value = value;
  return true;
}

bool parse_count(const char* text, uint64_t* value) {
  const char* end = nullptr;
  return parse_count_prefix(text, value, &end) && *end == '\0';
}

bool parse_size(const char* text, uint64_t* size) {
  uint64_t value = 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Leaves room for a 9 whatever the digit is, so the six largest 64-bit values are refused too.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  int shift = 0;
  if (*p == 'K' || *p == 'k') shift = 10;
  if (*p == 'M' || *p == 'm') shift = 20;
  if (*p == 'G' || *p == 'g') shift = 30;
  if (shift != 0) ++p;
  if (*p != '\0' || value == 0) return false;
  // Checks that the shift drops no high bits. "64K" passes and becomes 64 << 10, or 65536.
  if (value > (UINT64_MAX >> shift)) return false;
  *size = value << shift;
  return true;
}

bool parse_byte_range(const char* text, uint64_t* start, uint64_t* length) {
  const char* end = nullptr;
  return parse_count_prefix(text, start, &end) && *end == ',' &&
         parse_count(end + 1, length);
}

bool parse_count_pair(const char* text, bool pair, uint64_t* first,
                      uint64_t* second) {
  const char* end = nullptr;
  if (!parse_count_prefix(text, first, &end)) return false;
  // A single count stands for both files: "2" gives 2 and 2, where "2,1" gives 2 and 1.
  if (*end == '\0') {
    *second = *first;
    return true;
  }
  return pair && *end == ',' && parse_count(end + 1, second);
}

namespace {

// The values are indices into kCompareOptions. kClassFile has to stay last, since the class
// options are numbered upward from it.
enum MergeOption {
  kExclude,
  kHeader,
  kTrailer,
  kCounts,
  kExitCode,
  kSort,
  kSize,
  kFolder,
  // The class files, in the order of the program's classes.
  kClassFile,
};

// sidecmp's options, then sidepick's: the rules, and what each is.
const OptionRule kCompareOptions[] = {
    {'x', "exclude", true},  {0, "header", true},     {0, "trailer", true},
    {0, "counts", false},    {0, "exit-code", false}, {0, "sort", false},
    {'S', nullptr, true},    {'T', nullptr, true},    {0, "left-only", true},
    {0, "right-only", true}, {0, "same", true},       {0, "different", true},
};
// The same order as kCompareOptions without its first entry, so each index up to the class files
// is one lower; read_merge_options adds the one back.
const OptionRule kSelectOptions[] = {
    {0, "header", true},     {0, "trailer", true}, {0, "counts", false},
    {0, "exit-code", false}, {0, "sort", false},   {'S', nullptr, true},
    {'T', nullptr, true},    {0, "absent", true},  {0, "present", true},
};
// The class options as messages name them.
const char* const kCompareClassNames[] = {"--left-only", "--right-only",
                                          "--same", "--different"};
const char* const kSelectClassNames[] = {"--absent", "--present"};

// Takes one option's value into |options|; false after a fault, reported.
bool take_merge_option(const OptionRead& read, bool exclude,
                       MergeOptions* options, const Reporter* r) {
  // With "--same", index 10 less kClassFile (8) gives class 2. A class option given twice keeps
  // the later file.
  if (read.index >= kClassFile) {
    size_t i = read.index - kClassFile;
    options->class_files[i] = read.value;
    options->class_options[i] =
        exclude ? kCompareClassNames[i] : kSelectClassNames[i];
    return true;
  }
  if (read.index == kCounts || read.index == kExitCode || read.index == kSort) {
    (read.index == kCounts     ? options->counts
     : read.index == kExitCode ? options->exit_code
                               : options->sort) = true;
    return true;
  }
  if (read.index == kSize) {
    // parse_size refuses 0, so a budget of 0 can only mean that no size was given.
    if (parse_size(read.value, &options->sort_budget)) return true;
    report_option_fault(r, MessageId::kNotASize, read.value);
    return false;
  }
  if (read.index == kFolder) {
    options->sort_folder = read.value;
    return true;
  }
  if (read.index == kExclude) {
    uint64_t start = 0, length = 0;
    if (!parse_byte_range(read.value, &start, &length)) {
      report_option_value_fault(r, MessageId::kNotAByteRange,
                                read.written.c_str(), read.value);
      return false;
    }
    // Offsets past any line that can be held are past every line.
    constexpr uint64_t kFar = SIZE_MAX / 2;
    // The span is half-open: "5,3" becomes 5 to 8. The length is compared with the room left below
    // kFar before it is added, so the end cannot pass kFar, and begin <= kFar keeps the
    // subtraction from wrapping.
    ByteSpan span;
    span.begin = static_cast<size_t>(start < kFar ? start : kFar);
    span.end = static_cast<size_t>(
        length < kFar - span.begin ? span.begin + length : kFar);
    options->left_out.push_back(span);
    return true;
  }
  uint64_t left = 0, right = 0;
  if (!parse_count_pair(read.value, true, &left, &right)) {
    report_option_value_fault(r, MessageId::kNotALineCount,
                              read.written.c_str(), read.value);
    return false;
  }
  // Just the header and trailer options are left at this point, and both take their value as line
  // counts.
  if (read.index == kHeader) {
    options->frame_l.header = left;
    options->frame_r.header = right;
  } else {
    options->frame_l.trailer = left;
    options->frame_r.trailer = right;
  }
  return true;
}

}  // namespace

namespace {

OptionReader merge_option_reader(int argc, char** argv, bool exclude) {
  OptionReader reader;
  reader.argc = argc;
  reader.argv = argv;
  // sidepick takes no byte ranges: -x is then an operand, as it was.
  reader.rules = exclude ? kCompareOptions : kSelectOptions;
  reader.count =
      exclude ? std::size(kCompareOptions) : std::size(kSelectOptions);
  return reader;
}

}  // namespace

bool classes_go_elsewhere(const MergeOptions& options) {
  for (const char* file : options.class_files) {
    if (file != nullptr) return true;
  }
  return options.counts;
}

bool is_merge_option(const char* text, bool exclude) {
  // No arguments are needed, since rule_of looks only at the rules. It finds a rule for
  // "--counts=1" as well, which next_option would report as a fault.
  OptionReader reader = merge_option_reader(0, nullptr, exclude);
  const char* value = nullptr;
  return text[0] == '-' && rule_of(reader, text, &value) != nullptr;
}

int read_merge_options(int argc, char** argv, bool exclude,
                       MergeOptions* options, const Reporter* r) {
  OptionReader reader = merge_option_reader(argc, argv, exclude);
  OptionRead read;
  bool fault = false;
  while (next_option(&reader, &read, &fault, r)) {
    // Brings sidepick's index in line with MergeOption: its "header" is 0 in the table and 1 in
    // the enum.
    if (!exclude) ++read.index;
    if (!take_merge_option(read, exclude, options, r)) return -1;
  }
  // next_option returns false both at the end of the options and at a fault; only the flag tells
  // them apart.
  if (fault) return -1;
  // Done after the loop because -x may be repeated, each use adding its own span.
  options->left_out = joined_spans(std::move(options->left_out));
  return reader.at;
}
