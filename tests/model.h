// A plain model of both programs, written from their documented behaviour
// and sharing no code with them, so that a fault in the programs cannot
// hide behind the same fault here. Used by the differential test and the
// fuzzers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// std::string compares bytes as unsigned char and puts a proper prefix
// first, which is the documented key order; a vector of fields then orders
// field by field.
using Key = std::vector<std::string>;

// Bytes left out of the comparison of two lines with one key: |length|
// bytes from |begin|, given in any order, overlapping or empty as they come.
struct LeftOut {
  size_t begin = 0, length = 0;
};
using LeftOuts = std::vector<LeftOut>;

// Whether |a| and |b| agree at every offset that no range leaves out: both
// have the same byte there, or neither has one.
inline bool same_outside(const std::string& a, const std::string& b,
                         const LeftOuts& left_out) {
  size_t end = a.size() > b.size() ? a.size() : b.size();
  for (size_t at = 0; at < end; ++at) {
    bool out = false;
    for (const LeftOut& range : left_out) {
      out = out || (at >= range.begin && at - range.begin < range.length);
    }
    if (out) continue;
    if (at >= a.size() || at >= b.size() || a[at] != b[at]) return false;
  }
  return true;
}

// The options before the operands of both merges, as documented: -x and
// --exclude (sidecmp only, where |exclude|), --header and --trailer, a
// file for each class, -S and -T, a value attached or the next word;
// --counts, --exit-code and --sort, which take none. "--" ends them, as does
// any word that is not one of them.
struct Options {
  LeftOuts left_out;
  uint64_t header_l = 0, header_r = 0, trailer_l = 0, trailer_r = 0;
  bool counts = false, exit_code = false;
  /// --sort, -S (0: not given) and -T (empty: not given).
  bool sort = false;
  uint64_t sort_budget = 0;
  std::string sort_folder;
  /// The class files, by option ("same").
  std::map<std::string, std::string> class_files;
  size_t first_operand = 0;
  bool fault = false;
};

// Digits alone, up to 2^63 - 1; the rest of |text| after them in |rest|.
inline bool read_count(std::string_view text, uint64_t* value,
                       std::string_view* rest) {
  size_t digits = 0;
  *value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text[digits] - '0');
    if (*value > (UINT64_MAX / 2 - digit) / 10) return false;
    *value = *value * 10 + digit;
    ++digits;
  }
  *rest = text.substr(digits);
  return digits > 0;
}

// "A,B" into |a| and |b|, or with |single| also "N" into both.
inline bool read_pair(std::string_view text, bool single, uint64_t* a,
                      uint64_t* b) {
  std::string_view rest;
  if (!read_count(text, a, &rest)) return false;
  if (rest.empty() && single) {
    *b = *a;
    return true;
  }
  return !rest.empty() && rest[0] == ',' &&
         read_count(rest.substr(1), b, &rest) && rest.empty();
}

// A size as -S takes it: digits, then K, M or G in either case; not 0.
inline bool read_size(const std::string& text, uint64_t* size) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[digits++] - '0');
  }
  std::string unit = text.substr(digits);
  int shift = unit == "K" || unit == "k"   ? 10
              : unit == "M" || unit == "m" ? 20
              : unit == "G" || unit == "g" ? 30
                                           : 0;
  if (digits == 0 || value == 0 || (shift == 0 && !unit.empty()) ||
      value > (UINT64_MAX >> shift)) {
    return false;
  }
  *size = value << shift;
  return true;
}

inline Options read_options(const std::vector<std::string>& words,
                            bool exclude) {
  Options o;
  size_t& at = o.first_operand;
  while (at < words.size() && words[at].size() > 1 && words[at][0] == '-') {
    std::string word = words[at];
    if (word == "--") {
      ++at;
      break;
    }
    std::string name, value;
    bool has_value = false;
    if (word[1] == 'S' || word[1] == 'T') {
      ++at;
      value = word.substr(2);
      if (value.empty()) {
        if (at == words.size()) {
          o.fault = true;
          return o;
        }
        value = words[at++];
      }
      if (word[1] == 'T') {
        o.sort_folder = value;
      } else if (!read_size(value, &o.sort_budget)) {
        o.fault = true;
        return o;
      }
      continue;
    }
    if (exclude && word[1] == 'x') {
      name = "exclude";
      has_value = word.size() > 2;
      value = word.substr(2);
    } else if (word[1] == '-') {
      size_t equals = word.find('=');
      name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
      has_value = equals != std::string::npos;
      if (has_value) value = word.substr(equals + 1);
    }
    static const std::set<std::string> kCompare = {
        "exclude", "header",    "trailer",    "counts", "exit-code",
        "sort",    "left-only", "right-only", "same",   "different"};
    static const std::set<std::string> kSelect = {
        "header", "trailer", "counts", "exit-code",
        "sort",   "absent",  "present"};
    if ((exclude ? kCompare : kSelect).count(name) == 0) break;
    ++at;
    if (name == "counts" || name == "exit-code" || name == "sort") {
      o.fault = has_value;
      if (o.fault) return o;
      (name == "counts" ? o.counts
       : name == "sort" ? o.sort
                        : o.exit_code) = true;
      continue;
    }
    if (!has_value) {
      if (at == words.size()) {
        o.fault = true;
        return o;
      }
      value = words[at++];
    }
    if (name != "exclude" && name != "header" && name != "trailer") {
      o.class_files[name] = value;
      continue;
    }
    uint64_t a = 0, b = 0;
    bool good = read_pair(value, name != "exclude", &a, &b);
    if (!good) {
      o.fault = true;
      return o;
    }
    if (name == "exclude") {
      o.left_out.push_back({a, b});
    } else if (name == "header") {
      o.header_l = a, o.header_r = b;
    } else {
      o.trailer_l = a, o.trailer_r = b;
    }
  }
  return o;
}

inline std::vector<std::string> read_lines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      lines.emplace_back(bytes);
      break;
    }
    std::string_view line = bytes.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    bytes.remove_prefix(nl + 1);
  }
  return lines;
}

// The data lines of an input with |header| lines before them and |trailer|
// after, or nothing when it has fewer lines than both together.
inline std::optional<std::vector<std::string>> data_lines(
    std::string_view bytes, uint64_t header, uint64_t trailer) {
  std::vector<std::string> lines = read_lines(bytes);
  if (header > lines.size() || trailer > lines.size() - header) {
    return std::nullopt;
  }
  return std::vector<std::string>(lines.begin() + static_cast<long>(header),
                                  lines.end() - static_cast<long>(trailer));
}

// A negative start lies beyond every line and a negative length reaches to
// the end of it, whatever the line's length.
inline std::optional<Key> cut_key(const std::string& line,
                                  const std::vector<int32_t>& starts,
                                  const std::vector<int32_t>& lengths) {
  Key key;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < 0) return std::nullopt;
    size_t start = static_cast<size_t>(starts[i]);
    if (start > line.size()) return std::nullopt;
    key.push_back(lengths[i] < 0
                      ? line.substr(start)
                      : line.substr(start, static_cast<size_t>(lengths[i])));
  }
  return key;
}

// Keys of all lines, or nothing when a line is too short for its key.
inline std::optional<std::vector<Key>> cut_keys(
    const std::vector<std::string>& lines, const std::vector<int32_t>& starts,
    const std::vector<int32_t>& lengths) {
  std::vector<Key> keys;
  for (const std::string& line : lines) {
    std::optional<Key> key = cut_key(line, starts, lengths);
    if (!key) return std::nullopt;
    keys.push_back(*key);
  }
  return keys;
}

// The index of the first key that does not follow the one before it in
// order, or the count of keys when each does.
inline size_t first_unordered(const std::vector<Key>& keys, bool allow_equal) {
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keys[i] < keys[i - 1]) return i;
    if (!allow_equal && keys[i] == keys[i - 1]) return i;
  }
  return keys.size();
}

inline bool ascending(const std::vector<Key>& keys, bool allow_equal) {
  return first_unordered(keys, allow_equal) == keys.size();
}

// sidecmp on inputs sorted with unique keys: every key of either side is one
// result, in key order, classed by where it occurs.
inline std::string sidecmp(const std::vector<std::string>& left,
                           const std::vector<Key>& keys_l,
                           const std::vector<std::string>& right,
                           const std::vector<Key>& keys_r, int32_t mode,
                           const LeftOuts& left_out = {}) {
  std::map<Key, const std::string*> l, r;
  for (size_t i = 0; i < left.size(); ++i) l[keys_l[i]] = &left[i];
  for (size_t i = 0; i < right.size(); ++i) r[keys_r[i]] = &right[i];
  std::set<Key> all(keys_l.begin(), keys_l.end());
  all.insert(keys_r.begin(), keys_r.end());
  std::string out;
  for (const Key& key : all) {
    auto in_l = l.find(key), in_r = r.find(key);
    if (in_r == r.end()) {
      if (mode == -1) out += *in_l->second + " < \n";
      if (mode == 0) out += *in_l->second + "\n";
    } else if (in_l == l.end()) {
      if (mode == -1) out += " > " + *in_r->second + "\n";
      if (mode == 1) out += *in_r->second + "\n";
    } else if (same_outside(*in_l->second, *in_r->second, left_out)) {
      if (mode == -1) out += *in_l->second + " = " + *in_r->second + "\n";
      if (mode == 2) out += *in_l->second + "\n";
    } else if (mode == -1 || mode == 3) {
      out += *in_l->second + " | " + *in_r->second + "\n";
    }
  }
  return out;
}

inline std::vector<std::optional<Key>> cut_each(
    const std::vector<std::string>& lines, const std::vector<int32_t>& starts,
    const std::vector<int32_t>& lengths) {
  std::vector<std::optional<Key>> keys;
  for (const std::string& line : lines) {
    keys.push_back(cut_key(line, starts, lengths));
  }
  return keys;
}

struct Outcome {
  std::string out;
  int status = 0;
  /// The order messages, in the order they are given, without the
  /// program's name: "l:3: duplicate key \"a\"", the inputs named l and r,
  /// each followed by where the keys differ when they look alike. The line
  /// after each fault that says what to do is left out.
  std::vector<std::string> faults;
};

// A key as the messages show it: each field in double quotes, C escapes
// for quotes, backslashes, control bytes and bytes from 0x80, the first 32
// bytes and "..." when there are more.
inline std::string shown_key(const Key& key) {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (const std::string& field : key) {
    if (!text.empty()) text += ' ';
    text += '"';
    for (size_t i = 0; i < field.size() && i < 32; ++i) {
      unsigned char c = static_cast<unsigned char>(field[i]);
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c == '\n') {
        text += "\\n";
      } else if (c == '\t') {
        text += "\\t";
      } else if (c == '\r') {
        text += "\\r";
      } else if (c < 0x20 || c >= 0x7F) {
        text += "\\x";
        text += hex[c >> 4];
        text += hex[c & 15];
      } else {
        text += static_cast<char>(c);
      }
    }
    text += '"';
    if (field.size() > 32) text += "...";
  }
  return text;
}

// The first fault of one input, as its order message names it: |key| at
// line |index| + 1 after |before|; then, where the two look alike (equal in
// the 32 bytes shown of the first field that differs, both longer), where
// that field first differs.
inline void add_order_fault(std::vector<std::string>* faults, const char* name,
                            size_t index, const Key& before, const Key& key) {
  std::string at = std::string(name) + ":" + std::to_string(index + 1);
  if (before == key) {
    faults->push_back(at + ": duplicate key " + shown_key(key));
    return;
  }
  faults->push_back(at + ": is not in sorted order: " + shown_key(key) +
                    " after " + shown_key(before));
  size_t f = 0;
  while (before[f] == key[f]) ++f;
  const std::string &a = key[f], &b = before[f];
  size_t j = 0;
  while (j < a.size() && j < b.size() && a[j] == b[j]) ++j;
  if (a.size() > 32 && b.size() > 32 && j >= 32) {
    faults->push_back("in key field " + std::to_string(f + 1) +
                      " the keys first differ at offset " + std::to_string(j) +
                      ": " + shown_key({a.substr(j)}) + " after " +
                      shown_key({b.substr(j)}));
  }
}

/// Whether |fault| is the line that says where two keys differ.
inline bool is_difference_note(const std::string& fault) {
  return fault.rfind("in key field ", 0) == 0;
}

/// The number of faults named in |faults|.
inline int fault_count(const std::vector<std::string>& faults) {
  int count = 0;
  for (const std::string& fault : faults) count += !is_difference_note(fault);
  return count;
}

/// Whether |line| is the one that follows each fault: the sidesort command
/// after an order message (or, where the keys come in order shifted, the
/// shifted key instead), or after a duplicate that sidecmp needs keys once.
/// Told by what follows the program's name: an order message may quote
/// keys that hold the same words.
inline bool is_sort_hint(const std::string& line) {
  size_t named = line.find(": ");
  if (named == std::string::npos) return false;
  std::string_view text = std::string_view(line).substr(named + 2);
  for (std::string_view hint : {"to sort the file into this order: sidesort ",
                                "key positions count from 0: ",
                                "sidecmp needs each key once in a file;"}) {
    if (text.substr(0, hint.size()) == hint) return true;
  }
  return false;
}

/// Whether |line| is a note the model leaves to the end-to-end tables: a
/// mode that selects nothing, a line at a fault that may be a header or
/// trailer record.
/// Told by its whole form after the program's name, as hints are.
inline bool is_note(const std::string& line) {
  size_t named = line.find(": ");
  if (named == std::string::npos) return false;
  std::string_view text = std::string_view(line).substr(named + 2);
  auto number = [](std::string_view digits) {
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    return !digits.empty() &&
           digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  size_t mode = text.find(" selects nothing: the modes are ");
  if (text.substr(0, 5) == "mode " && mode != std::string_view::npos) {
    return number(text.substr(5, mode - 5));
  }
  for (std::string_view note :
       {" may be a header record: ", " may be a trailer record: "}) {
    size_t at = text.find(note);
    if (at == std::string_view::npos) continue;
    // "NAME:LINE" before it.
    std::string_view where = text.substr(0, at);
    size_t colon = where.rfind(':');
    return colon != std::string_view::npos &&
           where.find(' ') == std::string_view::npos &&
           number(where.substr(colon + 1));
  }
  return false;
}

/// |err| without that line, and how many there were, and without the
/// notes.
inline std::string without_sort_hint(const std::string& err, int* hints) {
  std::string rest;
  *hints = 0;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    if (is_sort_hint(line)) {
      ++*hints;
    } else if (!is_note(line)) {
      rest += line;
    }
    at = end;
  }
  return rest;
}

// sidecmp on any input: the two files are merged as if sorted, whether they
// are or not. A pair in which a line has no key stops the run; the rest of
// one file after the other ran out is printed without a key needed. Each
// key that is cut must be greater than the one cut before it in its file;
// the first fault in each file is named when it is found.
inline Outcome sidecmp_merge(const std::vector<std::string>& left,
                             const std::vector<std::optional<Key>>& keys_l,
                             const std::vector<std::string>& right,
                             const std::vector<std::optional<Key>>& keys_r,
                             int32_t mode, const LeftOuts& left_out = {}) {
  Outcome result;
  std::string& out = result.out;
  bool fault = false;
  struct Side {
    const char* name;
    const std::vector<std::optional<Key>>& keys;
    std::optional<Key> last;
    bool reported = false;
  } side_l{"l", keys_l, std::nullopt}, side_r{"r", keys_r, std::nullopt};
  auto check = [&](Side& side, size_t index) {
    const std::optional<Key>& key = side.keys[index];
    if (!key) return;
    if (side.last && !(*side.last < *key)) {
      fault = true;
      if (!side.reported) {
        side.reported = true;
        add_order_fault(&result.faults, side.name, index, *side.last, *key);
      }
    }
    side.last = key;
  };
  auto only_l = [&](size_t i) {
    if (mode == -1) out += left[i] + " < \n";
    if (mode == 0) out += left[i] + "\n";
  };
  auto only_r = [&](size_t j) {
    if (mode == -1) out += " > " + right[j] + "\n";
    if (mode == 1) out += right[j] + "\n";
  };
  size_t i = 0, j = 0;
  // A line stays while the other side moves on; it is checked once.
  size_t checked_l = SIZE_MAX, checked_r = SIZE_MAX;
  while (i < left.size() && j < right.size()) {
    if (!keys_l[i] || !keys_r[j]) {
      result.status = 2;
      return result;
    }
    if (checked_l != i) check(side_l, i), checked_l = i;
    if (checked_r != j) check(side_r, j), checked_r = j;
    if (*keys_l[i] < *keys_r[j]) {
      only_l(i++);
    } else if (*keys_r[j] < *keys_l[i]) {
      only_r(j++);
    } else {
      bool same = same_outside(left[i], right[j], left_out);
      if (mode == -1) out += left[i] + (same ? " = " : " | ") + right[j] + "\n";
      if (same && mode == 2) out += left[i] + "\n";
      if (!same && mode == 3) out += left[i] + " | " + right[j] + "\n";
      ++i, ++j;
    }
  }
  for (; i < left.size(); ++i) {
    if (checked_l != i) check(side_l, i);
    only_l(i);
  }
  for (; j < right.size(); ++j) {
    if (checked_r != j) check(side_r, j);
    only_r(j);
  }
  result.status = fault ? 2 : 0;
  return result;
}

// sidepick on sorted inputs: a right line is matched when its key is among
// the left keys.
inline std::string sidepick(const std::vector<Key>& keys_l,
                            const std::vector<std::string>& right,
                            const std::vector<Key>& keys_r, int32_t mode) {
  std::set<Key> l(keys_l.begin(), keys_l.end());
  std::string out;
  for (size_t j = 0; j < right.size(); ++j) {
    bool matched = l.count(keys_r[j]) > 0;
    if ((mode == 2 && matched) || (mode == 1 && !matched)) {
      out += right[j] + "\n";
    }
  }
  return out;
}

// sidepick on any input whose lines all have their keys: its merge, as it
// runs whether the files are sorted or not. Each round compares the keys of
// the current left and right lines. Equal keys print the right line as
// matched and move both sides on; the key is remembered. A right line with
// the remembered key is also matched, and only the right side moves on,
// while the left key is greater (a further duplicate), or whatever the left
// key once a fault has been found. Otherwise a smaller left key moves the
// left side on and a smaller right key prints the right line as unmatched;
// both forget the key. Once the left side runs out, each right line left is
// matched when its key is the remembered one; once the right side runs out,
// the rest of the left one is read for its order alone. Keys may repeat but
// never go down; the first fault in each file is named when it is found.
inline Outcome sidepick_merge(const std::vector<std::string>& right,
                              const std::vector<Key>& keys_l,
                              const std::vector<Key>& keys_r, int32_t mode) {
  Outcome result;
  bool fault = false;
  struct Side {
    const char* name;
    const std::vector<Key>& keys;
    size_t checked = 0;  // lines checked, in order
    bool reported = false;
  } side_l{"l", keys_l}, side_r{"r", keys_r};
  auto check = [&](Side& side, size_t index) {
    if (index < side.checked) return;
    side.checked = index + 1;
    if (index == 0 || !(side.keys[index] < side.keys[index - 1])) return;
    fault = true;
    if (!side.reported) {
      side.reported = true;
      add_order_fault(&result.faults, side.name, index, side.keys[index - 1],
                      side.keys[index]);
    }
  };
  auto print = [&](size_t j, bool matched) {
    if ((mode == 2 && matched) || (mode == 1 && !matched)) {
      result.out += right[j] + "\n";
    }
  };
  size_t i = 0, j = 0;
  // Whether keys_r[j - 1] is the key of the last match.
  bool remembered = false;
  while (i < keys_l.size() && j < keys_r.size()) {
    check(side_l, i);
    check(side_r, j);
    const Key& key_l = keys_l[i];
    const Key& key_r = keys_r[j];
    if (key_l == key_r) {
      print(j++, true);
      ++i;
      remembered = true;
    } else if (remembered && (key_r < key_l || fault) &&
               keys_r[j - 1] == key_r) {
      print(j++, true);
    } else if (key_l < key_r) {
      ++i;
      remembered = false;
    } else {
      print(j++, false);
      remembered = false;
    }
  }
  for (; i < keys_l.size(); ++i) check(side_l, i);
  std::optional<Key> last_match;
  if (remembered) last_match = keys_r[j - 1];
  for (; j < keys_r.size(); ++j) {
    check(side_r, j);
    print(j, last_match && keys_r[j] == *last_match);
  }
  result.status = fault ? 2 : 0;
  return result;
}

}  // namespace model
