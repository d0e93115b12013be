#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "help_text.h"
#include "keys.h"
#include "output.h"
#include "platform.h"
#include "quoting.h"

namespace {

// The result may point into |sjis|, so the caller's buffer has to live as long as the format is
// used. Text that cannot be converted, or does not fit |room|, falls back to English. The id is
// used directly as an index, which is why both catalogues must keep the order of MessageId.
const char* message_format(const Reporter* r, MessageId id, char* sjis,
                           size_t room) {
  auto i = static_cast<size_t>(id);
  if (r->text == HelpText::kEnglish) return kMessagesEnglish[i].text;
  const char* japanese = kMessagesJapanese[i].text;
  if (r->text == HelpText::kUtf8) return japanese;
  if (catalogue_to_shift_jis(japanese, sjis, room)) return sjis;
  return kMessagesEnglish[i].text;
}

}  // namespace

void reporter_set_language(Reporter* r, const UserLocale& locale,
                           bool terminal) {
  // A Windows console takes wide characters; names are UTF-8 there always.
  r->text = kPlatformWindows && terminal && locale.japanese
                ? HelpText::kUtf8
                : choose_help_text(true, terminal, locale);
  // Only the names' own bytes are described here. The message text can be Shift_JIS while this is
  // false, and in_message_charset deals with that case.
  r->names_shift_jis = !kPlatformWindows && locale.shift_jis;
}

int format_message(const Reporter* r, char* buf, size_t room, MessageId id,
                   va_list args) {
  // Declared here because the format may point into it until vsnprintf returns.
  char sjis[512];
  return std::vsnprintf(buf, room, message_format(r, id, sjis, sizeof sjis),
                        args);
}

void report(const Reporter* r, MessageId id, ...) {
  if (only_noted(r)) return;
  // A message follows the results before it. Where they could not all be
  // written, the write error is the one message: how much input a merge
  // has read by then depends on how its output is buffered, and the
  // parallel path buffers otherwise than the one-pass merge.
  if (r->out != nullptr && !output_flush(r->out) &&
      !reader_left_others_go_on(r->out)) {
    return;
  }
  if (r->clear_line != nullptr) r->clear_line(r->line_owner);
  char sjis[512];
  const char* format = message_format(r, id, sjis, sizeof sjis);
  // Most messages fit here, so that even one about memory running out
  // needs none.
  char small[1024];
  int at = std::snprintf(small, sizeof small, "%.64s: ", r->program);
  va_list args, again;
  va_start(args, id);
  va_copy(again, args);
  int size = std::vsnprintf(small + at, sizeof small - static_cast<size_t>(at),
                            format, args);
  va_end(args);
  size_t total =
      static_cast<size_t>(at) + static_cast<size_t>(size > 0 ? size : 0);
  if (size >= 0 && total + kLineEndSize < sizeof small) {
    va_end(again);
    std::memcpy(small + total, kLineEnd, kLineEndSize);
    r->err.write(r->err.context, small, total + kLineEndSize);
    return;
  }
  std::string message;
  try {
    message.resize(total + 1);
    std::memcpy(&message[0], small, static_cast<size_t>(at));
    std::vsnprintf(&message[static_cast<size_t>(at)],
                   message.size() - static_cast<size_t>(at), format, again);
    message.resize(total);
    message += kLineEnd;
  } catch (const std::bad_alloc&) {
    message.clear();
  }
  va_end(again);
  if (message.empty()) {
    int fallback = std::snprintf(small, sizeof small, "%.64s: %s%s", r->program,
                                 std::strerror(ENOMEM), kLineEnd);
    r->err.write(r->err.context, small, static_cast<size_t>(fallback));
    return;
  }
  r->err.write(r->err.context, message.data(), message.size());
}

namespace {

// A name or operand in the character set of the message around it, and
// whether that is Shift_JIS. Names are UTF-8 on Windows; outside a console
// Japanese messages are in the ANSI code page, and so the name goes into
// it too, so that a line holds one character set.
struct Shown {
  std::string text;
  bool shift_jis;
};

Shown in_message_charset(const Reporter* r, const char* name) {
  std::string ansi;
  // A name that cannot be converted keeps its own bytes and its own character set flag.
  if (r->text == HelpText::kShiftJis && platform_utf8_to_ansi(name, &ansi)) {
    return {ansi, true};
  }
  return {name, r->names_shift_jis};
}

std::string shown_name(const Reporter* r, const char* name) {
  Shown shown = in_message_charset(r, name);
  return quote_name(shown.text.c_str(), shown.shift_jis);
}

}  // namespace

std::string sort_command(const KeyFields& fields, const char* path,
                         bool shift_jis, uint64_t header, uint64_t trailer,
                         const char* output) {
  std::string command = "sidesort";
  // The lines that are not data stay where they are.
  if (header > 0) command += " --header=" + std::to_string(header);
  if (trailer > 0) command += " --trailer=" + std::to_string(trailer);
  // A name such as "-h" or "--header=1" would be read as an option.
  if (path[0] == '-') command += " --";
  for (int i = 0; i < fields.n; ++i) {
    command += ' ';
    command += std::to_string(fields.starts[static_cast<size_t>(i)]);
    command += ' ';
    command += std::to_string(fields.lengths[static_cast<size_t>(i)]);
  }
  // The output file names the input: sorted in place.
  std::string word = shell_word(path, shift_jis);
  return command + ' ' + word + ' ' +
         (output != nullptr ? shell_word(output, false) : word);
}

namespace {

// Where the blanks that pad a number on the left end in the field
// [|start|, |end|) of |line|: |start| where the field holds no such number.
size_t number_padding(std::string_view line, size_t start, size_t end) {
  size_t k = start;
  while (k < end && k < line.size() && line[k] == ' ') ++k;
  bool number = k < end && k < line.size() && line[k] >= '0' && line[k] <= '9';
  return number ? k : start;
}

// Whether byte |k| of |line| is a digit, or a blank before one that pads
// a number on the left (before |padded|): a number's place.
bool digit_place(std::string_view line, size_t k, size_t padded) {
  return k < padded || (line[k] >= '0' && line[k] <= '9');
}

// Whether lines |a| and |b| differ where the key is: one ends among the
// key's bytes sooner, or their keys hold digits in other places, as a
// header or trailer record beside data lines; numbers right-aligned in
// blanks hold them in one place. Only those bytes count: of the line
// before the current one, no more may be kept, and a fault reads alike on
// every path.
bool unlike(std::string_view a, std::string_view b, const KeyFields& fields) {
  size_t extent = key_extent(fields);
  size_t size = a.size() < b.size() ? a.size() : b.size();
  if ((a.size() < extent ? a.size() : extent) !=
      (b.size() < extent ? b.size() : extent)) {
    return true;
  }
  for (int i = 0; i < fields.n; ++i) {
    auto f = static_cast<size_t>(i);
    int32_t start = fields.starts[f], length = fields.lengths[f];
    if (start < 0) continue;
    auto from = static_cast<size_t>(start);
    size_t end = length < 0 ? size : from + static_cast<size_t>(length);
    size_t padded_a = number_padding(a, from, end);
    size_t padded_b = number_padding(b, from, end);
    for (size_t k = from; k < end && k < size; ++k) {
      if (digit_place(a, k, padded_a) != digit_place(b, k, padded_b)) {
        return true;
      }
    }
  }
  return false;
}

// Whether |line| holds every key field whole, as a data line does.
bool holds_key(std::string_view line, const KeyFields& fields) {
  for (int i = 0; i < fields.n; ++i) {
    auto f = static_cast<size_t>(i);
    int64_t start = fields.starts[f], length = fields.lengths[f];
    if (start < 0 ||
        start + (length < 0 ? 0 : length) > static_cast<int64_t>(line.size())) {
      return false;
    }
  }
  return true;
}

// Whether the field at |start| of |line| reads as one shifted by |d|
// bytes: its last |d| bytes are blanks or past the line's end, and the |d|
// before it are no blanks, as where a field's first byte is left out and
// the blank after it (or nothing, at the end) taken in. A field sorted by
// another before it (a blank between) reads otherwise.
bool reads_shifted(std::string_view line, int32_t start, int32_t length,
                   int32_t d) {
  if (start < d || length < d) return false;
  auto from = static_cast<size_t>(start - d);
  size_t end = static_cast<size_t>(start) + static_cast<size_t>(length);
  if (static_cast<size_t>(start) >= line.size() ||
      end - static_cast<size_t>(d) > line.size()) {
    return false;
  }
  for (size_t k = 0; k < static_cast<size_t>(d); ++k) {
    size_t last = end - 1 - k;
    if (line[from + k] == ' ' || (last < line.size() && line[last] != ' ')) {
      return false;
    }
  }
  return true;
}

// The shift, 1 to 3 bytes, by which every key field of both lines reads
// as shifted and, each start that much less, the keys come in order:
// positions counted from 1, or one byte too far. 0 where there is none.
int32_t key_shift(const OrderFaultLines& lines, const KeyFields& fields) {
  if (lines.previous.empty() || fields.n > 16) return 0;
  for (int32_t d = 1; d <= 3; ++d) {
    std::vector<int32_t> starts(fields.starts.begin(), fields.starts.end());
    bool blanks = true;
    for (size_t f = 0; f < starts.size() && blanks; ++f) {
      for (std::string_view line : {lines.previous, lines.current}) {
        blanks = blanks && reads_shifted(line, starts[f], fields.lengths[f], d);
      }
      starts[f] -= d;
    }
    if (!blanks) continue;
    KeyFields shifted(
        std::move(starts),
        std::vector<int32_t>(fields.lengths.begin(), fields.lengths.end()));
    std::string_view a[16], b[16];
    if (extract_key(lines.previous, shifted, a) >= 0 ||
        extract_key(lines.current, shifted, b) >= 0) {
      continue;
    }
    int order = compare_keys(a, b, fields.n);
    if (order < 0 || (order == 0 && lines.allow_equal)) return d;
  }
  return 0;
}

// The key's operands, each start |less| less; the lengths too unless
// |starts_only|.
std::string key_operands(const KeyFields& fields, int32_t less,
                         bool starts_only) {
  std::string operands;
  for (int i = 0; i < fields.n; ++i) {
    auto f = static_cast<size_t>(i);
    if (i > 0) operands += ' ';
    operands += std::to_string(fields.starts[f] - less);
    if (!starts_only) operands += ' ' + std::to_string(fields.lengths[f]);
  }
  return operands;
}

// Names a line at the fault that may be a header or trailer record, and
// adds the option that leaves it out to |header| or |trailer|; or, where
// the keys are in order shifted, says so. False where that shift is the
// word, and no sort would help.
bool report_fault_cause(const Reporter* r, const std::string& name,
                        uint64_t line, const KeyFields& fields,
                        const OrderFaultLines& lines, uint64_t* header,
                        uint64_t* trailer) {
  if (int32_t d = key_shift(lines, fields)) {
    report(r, MessageId::kPositionsFromZero, d,
           key_operands(fields, d, lines.starts_only).c_str());
    return false;
  }
  if (lines.previous.empty()) return true;
  // The line beside the one that may be no data must be a data line.
  if (lines.first_pair && holds_key(lines.current, fields) &&
      unlike(lines.previous, lines.current, fields)) {
    ++*header;
    report(r, MessageId::kMayBeHeader, name.c_str(),
           static_cast<unsigned long long>(line - 1),
           static_cast<unsigned long long>(*header));
  } else if (lines.last_line && holds_key(lines.previous, fields) &&
             unlike(lines.current, lines.previous, fields)) {
    ++*trailer;
    report(r, MessageId::kMayBeTrailer, name.c_str(),
           static_cast<unsigned long long>(line),
           static_cast<unsigned long long>(*trailer));
  }
  return true;
}

}  // namespace

void report_order_fault(const Reporter* r, const char* path, uint64_t line,
                        const std::string_view* last,
                        const std::string_view* key, const KeyFields& fields,
                        uint64_t header, uint64_t trailer,
                        const OrderFaultLines* lines, SortAdvice advice) {
  int n = fields.n;
  std::string name = shown_name(r, path);
  auto number = static_cast<unsigned long long>(line);
  if (compare_keys(last, key, n) == 0) {
    report(r, MessageId::kDuplicateKey, name.c_str(), number,
           quote_key(key, n).c_str());
    // Sorting cannot help here.
    report(r, MessageId::kUniqueKeys);
    return;
  }
  report(r, MessageId::kNotInOrder, name.c_str(), number,
         quote_key(key, n).c_str(), quote_key(last, n).c_str());
  int field = 0;
  size_t offset = 0;
  if (hidden_difference(key, last, n, &field, &offset)) {
    auto i = static_cast<size_t>(field);
    report(r, MessageId::kKeysFirstDiffer, field + 1,
           static_cast<unsigned long long>(offset),
           quote_key_field(key[i].substr(offset)).c_str(),
           quote_key_field(last[i].substr(offset)).c_str());
  }
  if (lines != nullptr &&
      !report_fault_cause(r, name, line, fields, *lines, &header, &trailer)) {
    return;
  }
  if (advice == SortAdvice::kSortOption) {
    report(r, MessageId::kSortOptionSuggestion);
    return;
  }
  // A pipe cannot be read again to be written over.
  bool in_place = advice == SortAdvice::kInPlace;
  Shown shown = in_message_charset(r, path);
  report(r,
         in_place ? MessageId::kSortSuggestion
                  : MessageId::kSortIntoFileSuggestion,
         sort_command(fields, shown.text.c_str(), shown.shift_jis, header,
                      trailer, in_place ? nullptr : "sorted.txt")
             .c_str());
}

// There is no early return here, so a noting reporter still builds the name before report notes
// the message.
void report_input_is_output(const Reporter* r, const char* path) {
  report(r, MessageId::kInputIsOutput, shown_name(r, path).c_str());
}

void report_one_file_for_two_classes(const Reporter* r, const char* path,
                                     const char* first, const char* second) {
  report(r, MessageId::kOneFileForTwoClasses, shown_name(r, path).c_str(),
         first, second);
}

void report_class_file_is_stdout(const Reporter* r, const char* path,
                                 const char* option) {
  report(r, MessageId::kClassFileIsStdout, shown_name(r, path).c_str(), option);
}

void report_class_file_is_stderr(const Reporter* r, const char* path,
                                 const char* option) {
  report(r, MessageId::kClassFileIsStderr, shown_name(r, path).c_str(), option);
}

void report_short_line(const Reporter* r, const char* path, uint64_t line,
                       int field, int32_t start, int32_t length,
                       size_t line_size) {
  if (only_noted(r)) return;
  // Singular and plural are separate messages, chosen by the line's size. The field counts from 0
  // in the code and from 1 in the text.
  report(r,
         line_size == 1 ? MessageId::kShortLineOneByte : MessageId::kShortLine,
         shown_name(r, path).c_str(), static_cast<unsigned long long>(line),
         field + 1, start, length, static_cast<unsigned long long>(line_size));
}

void report_bytes_after_end_byte(const Reporter* r, const char* path,
                                 uint64_t line, int64_t count) {
  if (only_noted(r)) return;
  // All three messages get the same arguments; printf ignores those at the end that a format does
  // not use.
  report(r,
         count < 0    ? MessageId::kUncountedBytesAfterEndByte
         : count == 1 ? MessageId::kOneByteAfterEndByte
                      : MessageId::kBytesAfterEndByte,
         shown_name(r, path).c_str(), static_cast<unsigned long long>(line),
         static_cast<long long>(count));
}

namespace {

// The catalogue's words for |error|, where it has them.
MessageId error_words(int error) {
  switch (error) {
    case ENOENT:
      return MessageId::kErrorNoEntry;
    case EACCES:
      return MessageId::kErrorAccess;
    case EISDIR:
      return MessageId::kErrorIsDirectory;
    case ENOTDIR:
      return MessageId::kErrorNotDirectory;
    case ENOMEM:
      return MessageId::kErrorNoMemory;
    case ENOSPC:
      return MessageId::kErrorNoSpace;
    case EIO:
      return MessageId::kErrorIo;
    case EFBIG:
      return MessageId::kErrorFileTooLarge;
    case EPIPE:
      return MessageId::kErrorBrokenPipe;
    case EROFS:
      return MessageId::kErrorReadOnly;
    case EMFILE:
      return MessageId::kErrorTooManyFiles;
    default:
      return MessageId::kCount;
  }
}

}  // namespace

const char* system_error_text(const Reporter* r, int error, char* room,
                              size_t size) {
  MessageId id = error_words(error);
  if (r->text == HelpText::kEnglish || id == MessageId::kCount) {
    return std::strerror(error);
  }
  const char* words = message_format(r, id, room, size);
  if (words == room) return room;
  std::snprintf(room, size, "%s", words);
  return room;
}

void report_path_error(const Reporter* r, const char* path, int error) {
  if (only_noted(r)) return;
  char words[256];
  report(r, MessageId::kInputError, shown_name(r, path).c_str(),
         system_error_text(r, error, words, sizeof words));
}

void report_input_cut_short(const Reporter* r, const char* path) {
  report(r, MessageId::kInputCutShort, shown_name(r, path).c_str());
}

void report_in_place_unsafe(const Reporter* r, const char* path) {
  report(r, MessageId::kInPlaceUnsafe, shown_name(r, path).c_str());
}

void report_names_left(const Reporter* r, const char* path,
                       const std::string& other, unsigned long long count) {
  if (other.empty()) {
    report(r, MessageId::kInPlaceNamesLeft, shown_name(r, path).c_str(), count);
  } else {
    report(r, MessageId::kInPlaceNameLeft, shown_name(r, path).c_str(),
           shown_name(r, other.c_str()).c_str());
  }
}

void report_run_read_back_wrong(const Reporter* r, const char* folder) {
  report(r, MessageId::kRunReadBackWrong, shown_name(r, folder).c_str());
}

void report_line_fault(const Reporter* r, MessageId id, const char* path,
                       uint64_t line) {
  report(r, id, shown_name(r, path).c_str(),
         static_cast<unsigned long long>(line));
}

void report_option_fault(const Reporter* r, MessageId id, const char* text,
                         char option) {
  // The ids differ in the argument their format takes: here a single character, so the caller must
  // pass |option|; next the bare option name; for the rest the user's text, converted and quoted.
  if (id == MessageId::kOptionNeedsValue) {
    report(r, id, option);
    return;
  }
  if (id == MessageId::kLongOptionNeedsValue ||
      id == MessageId::kOptionTakesNoValue) {
    report(r, id, text);
    return;
  }
  Shown in = in_message_charset(r, text);
  report(r, id, quote_text(in.text, in.shift_jis).c_str());
}

void report_option_value_fault(const Reporter* r, MessageId id,
                               const char* option, const char* value) {
  Shown in = in_message_charset(r, value);
  report(r, id, option, quote_text(in.text, in.shift_jis).c_str());
}

void report_unframed(const Reporter* r, const char* path, uint64_t line,
                     const unsigned long long* sizes, bool header,
                     uint64_t count) {
  std::string name = shown_name(r, path);
  auto at = static_cast<unsigned long long>(line);
  auto n = static_cast<unsigned long long>(count);
  if (sizes[1] == 0) {
    report(r,
           header ? MessageId::kSortMayBeHeader : MessageId::kSortMayBeTrailer,
           name.c_str(), at, n);
  } else {
    report(r, header ? MessageId::kFirstLineUnlike : MessageId::kLastLineUnlike,
           name.c_str(), at, sizes[0], sizes[1], n);
  }
}

void report_too_few_lines(const Reporter* r, const char* path, uint64_t lines,
                          uint64_t header, uint64_t trailer) {
  report(r, MessageId::kTooFewLines, shown_name(r, path).c_str(),
         static_cast<unsigned long long>(lines),
         static_cast<unsigned long long>(header),
         static_cast<unsigned long long>(trailer));
}

void report_help_on_stdout(const Reporter* r) {
  report(r, MessageId::kHelpOnStdout, r->program);
}

void report_lenient_number(const Reporter* r, const char* name, int field,
                           const char* text, int32_t value) {
  Shown in = in_message_charset(r, text);
  std::string shown = quote_text(in.text, in.shift_jis);
  // A negative |field| means the operand belongs to no key field, so the message without a field
  // number is used.
  if (field < 0) {
    report(r, MessageId::kNumberReadAs, name, shown.c_str(), value);
  } else {
    report(r, MessageId::kFieldNumberReadAs, name, field + 1, shown.c_str(),
           value);
  }
}
