#include "quoting.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

// The bytes of a key field a message shows before it cuts the field.
constexpr size_t kShownKeyBytes = 32;

// One character of a name: its bytes, whether a terminal could take it
// for a control, and whether it is a byte that begins no valid character.
struct Piece {
  size_t size;
  bool control;
  bool stray = false;
};

unsigned byte_at(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// A byte that begins no valid character counts as a control when it is
// one in an 8-bit terminal's eyes (0x80-0x9F).
Piece next_piece(std::string_view s, size_t i, bool shift_jis) {
  unsigned c = byte_at(s, i);
  if (c < 0x20 || c == 0x7F) return {1, true};
  if (c < 0x80) return {1, false};
  unsigned next = byte_at(s, i + 1);
  if (shift_jis) {
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    bool trail =
        (next >= 0x40 && next <= 0x7E) || (next >= 0x80 && next <= 0xFC);
    if (lead && trail) return {2, false};
    return {1, c <= 0x9F, c < 0xA1 || c > 0xDF};
  }
  size_t n = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  bool valid = n > 0 && !(c == 0xE0 && next < 0xA0) &&
               !(c == 0xED && next >= 0xA0) && !(c == 0xF0 && next < 0x90) &&
               !(c == 0xF4 && next >= 0x90);
  for (size_t k = 1; k < n && valid; ++k) {
    valid = (byte_at(s, i + k) & 0xC0) == 0x80;
  }
  if (valid) return {n, c == 0xC2 && next <= 0x9F};
  return {1, c <= 0x9F, true};
}

bool has_control(std::string_view s, bool shift_jis) {
  for (size_t i = 0; i < s.size();) {
    Piece p = next_piece(s, i, shift_jis);
    if (p.control) return true;
    i += p.size;
  }
  return false;
}

// Runs of ordinary characters go in single quotes, controls in $'...', as
// a shell would take them back: 'no'$'\n''such'. With |escape_stray|,
// bytes that begin no valid character too: a terminal shows them as
// something that would not name the file when copied back.
std::string shell_quoted(std::string_view name, bool shift_jis,
                         bool escape_stray = false) {
  if (name.empty()) return "''";
  std::string quoted;
  enum { kNone, kPlain, kEscaped } open = kNone;
  for (size_t i = 0; i < name.size();) {
    Piece p = next_piece(name, i, shift_jis);
    if (p.control || (escape_stray && p.stray)) {
      if (open == kPlain) quoted += '\'';
      if (open != kEscaped) quoted += "$'";
      open = kEscaped;
      for (size_t k = i; k < i + p.size; ++k) {
        unsigned c = byte_at(name, k);
        char escape[8];
        if (c == '\n') {
          std::snprintf(escape, sizeof escape, "\\n");
        } else if (c == '\t') {
          std::snprintf(escape, sizeof escape, "\\t");
        } else if (c == '\r') {
          std::snprintf(escape, sizeof escape, "\\r");
        } else {
          std::snprintf(escape, sizeof escape, "\\%03o", c);
        }
        quoted += escape;
      }
    } else {
      if (open == kEscaped) quoted += '\'';
      if (open != kPlain) quoted += '\'';
      open = kPlain;
      for (size_t k = i; k < i + p.size; ++k) {
        if (name[k] == '\'') {
          quoted += "'\\''";
        } else {
          quoted += name[k];
        }
      }
    }
    i += p.size;
  }
  if (open != kNone) quoted += '\'';
  return quoted;
}

// Appends |text| with C escapes for controls, and for |quotes| too.
void append_escaped(std::string* out, std::string_view text, bool shift_jis,
                    bool quotes) {
  for (size_t i = 0; i < text.size();) {
    Piece p = next_piece(text, i, shift_jis);
    for (size_t k = i; k < i + p.size; ++k) {
      unsigned c = byte_at(text, k);
      if (!p.control) {
        if (quotes && (c == '"' || c == '\\')) *out += '\\';
        *out += static_cast<char>(c);
      } else if (c == '\n') {
        *out += "\\n";
      } else if (c == '\t') {
        *out += "\\t";
      } else if (c == '\r') {
        *out += "\\r";
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        *out += escape;
      }
    }
    i += p.size;
  }
}

}  // namespace

std::string quote_name(const char* name, bool shift_jis) {
  if (name[0] != '\0' && !has_control(name, shift_jis)) return name;
  return shell_quoted(name, shift_jis);
}

std::string shell_word(const char* name, bool shift_jis) {
  if (kPlatformWindows) {
    std::string word = "\"";
    append_escaped(&word, name, false, false);
    return word + '"';
  }
  bool plain = name[0] != '\0';
  for (const char* c = name; *c != '\0' && plain; ++c) {
    plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
            (*c >= '0' && *c <= '9') || std::strchr("_./,:@%+=-", *c);
  }
  return plain ? name : shell_quoted(name, shift_jis, true);
}

std::string quote_text(std::string_view text, bool shift_jis) {
  std::string quoted = "\"";
  append_escaped(&quoted, text, shift_jis, true);
  return quoted + '"';
}

std::string quote_key_field(std::string_view field) {
  std::string quoted = "\"";
  for (size_t i = 0; i < field.size() && i < kShownKeyBytes; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  if (field.size() > kShownKeyBytes) quoted += "...";
  return quoted;
}

bool hidden_difference(const std::string_view* a, const std::string_view* b,
                       int n, int* field, size_t* offset) {
  for (int i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // Only the first field that differs orders the keys.
    bool cut_a = a[i].size() > kShownKeyBytes,
         cut_b = b[i].size() > kShownKeyBytes;
    if (cut_a != cut_b || !cut_a) return false;
    size_t j = 0;
    while (j < a[i].size() && j < b[i].size() && a[i][j] == b[i][j]) ++j;
    if (j < kShownKeyBytes) return false;
    *field = i;
    *offset = j;
    return true;
  }
  return false;
}

std::string quote_key(const std::string_view* key, int n) {
  std::string quoted;
  for (int i = 0; i < n; ++i) {
    if (i > 0) quoted += ' ';
    quoted += quote_key_field(key[i]);
  }
  return quoted;
}
