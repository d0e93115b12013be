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
  r->names_shift_jis = !kPlatformWindows && locale.shift_jis;
}

int format_message(const Reporter* r, char* buf, size_t room, MessageId id,
                   va_list args) {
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
  if (r->out != nullptr && !output_flush(r->out)) return;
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
                         bool shift_jis, uint64_t header, uint64_t trailer) {
  std::string command = "sidesort";
  // The lines that are not data stay where they are.
  if (header > 0) command += " --header=" + std::to_string(header);
  if (trailer > 0) command += " --trailer=" + std::to_string(trailer);
  for (int i = 0; i < fields.n; ++i) {
    command += ' ';
    command += std::to_string(fields.starts[static_cast<size_t>(i)]);
    command += ' ';
    command += std::to_string(fields.lengths[static_cast<size_t>(i)]);
  }
  // The output file names the input: sorted in place.
  std::string word = shell_word(path, shift_jis);
  return command + ' ' + word + ' ' + word;
}

void report_order_fault(const Reporter* r, const char* path, uint64_t line,
                        const std::string_view* last,
                        const std::string_view* key, const KeyFields& fields,
                        uint64_t header, uint64_t trailer) {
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
  Shown shown = in_message_charset(r, path);
  report(
      r, MessageId::kSortSuggestion,
      sort_command(fields, shown.text.c_str(), shown.shift_jis, header, trailer)
          .c_str());
}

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

void report_short_line(const Reporter* r, const char* path, uint64_t line,
                       int field, int32_t start, int32_t length,
                       size_t line_size) {
  if (only_noted(r)) return;
  report(r,
         line_size == 1 ? MessageId::kShortLineOneByte : MessageId::kShortLine,
         shown_name(r, path).c_str(), static_cast<unsigned long long>(line),
         field + 1, start, length, static_cast<unsigned long long>(line_size));
}

void report_bytes_after_end_byte(const Reporter* r, const char* path,
                                 uint64_t line, int64_t count) {
  if (only_noted(r)) return;
  report(r,
         count < 0    ? MessageId::kUncountedBytesAfterEndByte
         : count == 1 ? MessageId::kOneByteAfterEndByte
                      : MessageId::kBytesAfterEndByte,
         shown_name(r, path).c_str(), static_cast<unsigned long long>(line),
         static_cast<long long>(count));
}

void report_path_error(const Reporter* r, const char* path, int error) {
  if (only_noted(r)) return;
  report(r, MessageId::kInputError, shown_name(r, path).c_str(),
         std::strerror(error));
}

void report_input_cut_short(const Reporter* r, const char* path) {
  report(r, MessageId::kInputCutShort, shown_name(r, path).c_str());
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
  if (field < 0) {
    report(r, MessageId::kNumberReadAs, name, shown.c_str(), value);
  } else {
    report(r, MessageId::kFieldNumberReadAs, name, field + 1, shown.c_str(),
           value);
  }
}
