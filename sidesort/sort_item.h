// One line of a chunk as the sort moves it: its key bits and its place in
// the chunk, 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keyed/line_scan.h"

// 16 bytes: the items and their scratch copy are about as large as a file
// of short lines, and their memory is fresh.
struct SortItem {
  /// The bits of the line's key prefix that differ somewhere in the
  /// chunk, the first 64 of them: where two keys differ there, they order
  /// as their prefixes do. While indexing: the prefix's high word.
  uint64_t key;
  /// The line's offset in the chunk above kSpanBits bits, its span (line
  /// end included) below; 0 for a span too long to fit, found again by
  /// scanning. While indexing, in the scratch copy: the prefix's low word.
  uint64_t place;
};

constexpr int kSpanBits = 24;
constexpr uint64_t kSpanMask = (uint64_t{1} << kSpanBits) - 1;
/// The largest chunk whose offsets fit beside a span.
constexpr uint64_t kMaxChunk = uint64_t{1} << (64 - kSpanBits);

inline uint64_t item_offset(const SortItem& item) {
  return item.place >> kSpanBits;
}

/// The line an item stands for, line end included.
inline std::string_view item_bytes(const char* data, size_t size,
                                   const SortItem& item) {
  size_t offset = static_cast<size_t>(item_offset(item));
  size_t span = static_cast<size_t>(item.place & kSpanMask);
  if (span == 0) {
    ScannedLine line;
    scan_line(data + offset, size - offset, &line);
    span = line.span;
  }
  return std::string_view(data + offset, span);
}

/// The line without its line end (a last line may have none).
inline std::string_view item_content(const char* data, size_t size,
                                     const SortItem& item) {
  std::string_view bytes = item_bytes(data, size, item);
  if (bytes.empty() || bytes.back() != '\n') return bytes;
  return line_before_feed(bytes.data(), bytes.size() - 1);
}
