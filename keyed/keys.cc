/*
 * Copies keys into storage of their own and normalizes byte spans.
 */
#include "keys.h"

#include <algorithm>

void copy_key(KeyCopy* copy, const std::string_view* key, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += key[i].size();
  // Sized in full before any view is made: growing it later could move the bytes and leave earlier
  // fields dangling.
  copy->bytes.resize(total);
  copy->fields.resize(static_cast<size_t>(n));
  char* to = copy->bytes.data();
  for (int i = 0; i < n; ++i) {
    if (!key[i].empty()) std::memcpy(to, key[i].data(), key[i].size());
    copy->fields[static_cast<size_t>(i)] = std::string_view(to, key[i].size());
    to += key[i].size();
  }
}

std::vector<ByteSpan> joined_spans(std::vector<ByteSpan> spans) {
  std::sort(
      spans.begin(), spans.end(),
      [](const ByteSpan& a, const ByteSpan& b) { return a.begin < b.begin; });
  std::vector<ByteSpan> joined;
  for (const ByteSpan& span : spans) {
    if (span.begin >= span.end) continue;
    // Sorted by begin, a span can only meet the last one joined: [0,4) and [4,6) give [0,6). The
    // max keeps [0,9) whole when [2,5) follows.
    if (!joined.empty() && span.begin <= joined.back().end) {
      joined.back().end = std::max(joined.back().end, span.end);
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}
