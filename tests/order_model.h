// The order of a sorted file written out from its rules alone, with none
// of the library's code: a fault in how the programs cut or compare keys
// must not be shared by what checks them. Plain and slow on purpose.
//
// A key is a tuple of fields, each the bytes of a line from its start, as
// many as its length or the line hold (a negative length: to the line's
// end). A field that starts beyond the line cannot be cut. Keys order field
// by field, bytes as unsigned values, and of two fields where one is the
// start of the other the shorter first. Equal keys keep input order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace order_model {

struct Field {
  long long start;
  /// Negative: to the end of the line.
  long long length;
};

/// Cuts |line| into |key|; false where a field starts beyond its end.
inline bool cut_key(const std::string& line, const std::vector<Field>& fields,
                    std::vector<std::string>* key) {
  key->clear();
  for (const Field& f : fields) {
    if (f.start < 0 || static_cast<size_t>(f.start) > line.size()) {
      return false;
    }
    size_t from = static_cast<size_t>(f.start);
    size_t room = line.size() - from;
    size_t take = f.length < 0 || static_cast<size_t>(f.length) > room
                      ? room
                      : static_cast<size_t>(f.length);
    key->push_back(line.substr(from, take));
  }
  return true;
}

/// -1, 0 or 1.
inline int compare_field(const std::string& a, const std::string& b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

/// -1, 0 or 1.
inline int compare_key(const std::vector<std::string>& a,
                       const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = compare_field(a[i], b[i])) return c;
  }
  return 0;
}

struct Line {
  std::string content;
  /// "\n", "\r\n", or none for a last line without one.
  std::string end;
  std::vector<std::string> key;
};

/// The lines of a file: a 0x1A ends the input, a line feed a line, and a
/// carriage return right before it belongs to the line end.
inline std::vector<Line> split_lines(std::string data) {
  size_t stop = data.find('\x1A');
  if (stop != std::string::npos) data.resize(stop);
  std::vector<Line> lines;
  size_t at = 0;
  while (at < data.size()) {
    size_t feed = data.find('\n', at);
    if (feed == std::string::npos) {
      lines.push_back({data.substr(at), "", {}});
      break;
    }
    Line line{data.substr(at, feed - at), "\n", {}};
    if (!line.content.empty() && line.content.back() == '\r') {
      line.content.pop_back();
      line.end = "\r\n";
    }
    lines.push_back(line);
    at = feed + 1;
  }
  return lines;
}

/// Orders |lines| stably by their keys; false, the lines untouched, where
/// a line is too short for its key.
inline bool sort_lines(std::vector<Line>* lines,
                       const std::vector<Field>& fields) {
  for (Line& line : *lines) {
    if (!cut_key(line.content, fields, &line.key)) return false;
  }
  std::stable_sort(lines->begin(), lines->end(),
                   [](const Line& a, const Line& b) {
                     return compare_key(a.key, b.key) < 0;
                   });
  return true;
}

/// A file sorted: every line with its own line end. A last line without
/// one gets the first line's, or CR LF where it ends in a carriage return;
/// a file of one line stays as it is. False where a line is too short for
/// its key.
inline bool sort_file(const std::string& data, const std::vector<Field>& fields,
                      std::string* out) {
  std::vector<Line> lines = split_lines(data);
  std::string fill = lines.size() > 1 ? lines[0].end : "";
  if (!sort_lines(&lines, fields)) return false;
  out->clear();
  for (const Line& line : lines) {
    *out += line.content;
    if (!line.end.empty()) {
      *out += line.end;
    } else if (!fill.empty()) {
      bool cr = !line.content.empty() && line.content.back() == '\r';
      *out += cr ? "\r\n" : fill;
    }
  }
  return true;
}

}  // namespace order_model
