#include "chunk_write.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "keyed/compiler.h"
#include "keyed/output.h"
#include "keyed/platform.h"
#include "keyed/threads.h"
#include "positioned_output.h"
#include "progress.h"
#include "runs.h"
#include "ties.h"

namespace {

constexpr size_t kPrefetchAhead = 96;

/// The line end a line without one gets: the first line's, or CR LF where
/// a line feed alone would make its last byte, a carriage return, part of
/// the line end.
std::string_view added_end(std::string_view line, std::string_view fill) {
  if (fill.empty()) return std::string_view();
  if (!line.empty() && line.back() == '\r') return "\r\n";
  return fill;
}

/// Appends the line of |item| to |out|: a short one as a block of 64
/// bytes, which takes no call, where the chunk and the buffer have room
/// for all 64 (what follows the line is written over next).
inline std::string_view append_line(const char* data, size_t size,
                                    const SortItem& item, Output* out) {
  size_t offset = static_cast<size_t>(item_offset(item));
  size_t span = static_cast<size_t>(item.place & kSpanMask);
  constexpr size_t kBlock = 64;
  if (span != 0 && span <= kBlock && size - offset >= kBlock &&
      out->capacity - out->size >= kBlock) {
    std::memcpy(out->buf + out->size, data + offset, kBlock);
    out->size += span;
    return std::string_view(data + offset, span);
  }
  std::string_view line = item_bytes(data, size, item);
  output_append(out, line);
  return line;
}

/// Writes items[0, n), lines of |data|, in order. Returns the bytes
/// written; |progress| (may be null) sees how far of |total|, these being
/// the first of |parts| parts alike. The lines of next[0, next_n) are to
/// follow.
uint64_t write_items(const char* data, size_t size, const SortItem* items,
                     size_t n, size_t open_at, std::string_view fill,
                     Output* out, Progress* progress, uint64_t total,
                     size_t parts, const SortItem* next = nullptr,
                     size_t next_n = 0) {
  uint64_t bytes = 0, shown = 0;
  for (size_t i = 0; i < n; ++i) {
    // The lines are spread over the whole input: asking for one some
    // lines ahead hides most of the wait for memory and its pages.
    size_t at = i + kPrefetchAhead;
    const SortItem* ahead = at < n            ? items + at
                            : at - n < next_n ? next + (at - n)
                                              : nullptr;
    if (ahead != nullptr) {
      const char* p = data + item_offset(*ahead);
      prefetch(p);
      prefetch(p + (ahead->place & kSpanMask));
    }
    std::string_view line = append_line(data, size, items[i], out);
    bytes += line.size();
    if (item_offset(items[i]) == open_at) {
      std::string_view end = added_end(line, fill);
      output_append(out, end);
      bytes += end.size();
    }
    if (bytes - shown > (uint64_t{16} << 20)) {
      if (out->failed) break;
      shown = bytes;
      if (progress != nullptr) {
        progress_show(progress, MessageId::kProgressWriting, mib(bytes * parts),
                      mib(total));
      }
    }
  }
  return bytes;
}

/// Samples of a chunk whose lines go out as they came.
void sample_in_order(const SortedChunk& chunk, Runs* runs) {
  size_t n = chunk.count;
  for (size_t j = 0; j < kSamplesPerRun && runs->sampled; ++j) {
    const SortItem& item = chunk.items[part_begin(n, j, kSamplesPerRun)];
    std::string_view line = item_content(chunk.data, chunk.size, item);
    if (line.size() > kLongestSample) {
      runs->sampled = false;
      break;
    }
    keep_sample(runs, RunSample{item_offset(item), std::string(line)});
  }
}

/// One write of the bytes as they are, without gathering the lines.
uint64_t write_in_order(const SortedChunk& chunk, std::string_view fill,
                        Output* out, Runs* runs) {
  const SortItem& last =
      chunk.last != nullptr ? *chunk.last : chunk.items[chunk.count - 1];
  std::string_view tail = item_bytes(chunk.data, chunk.size, last);
  size_t end = static_cast<size_t>(item_offset(last)) + tail.size();
  if (runs != nullptr && runs->sampled) sample_in_order(chunk, runs);
  output_append(out, std::string_view(chunk.data, end));
  std::string_view added;
  if (item_offset(last) == chunk.open_at) added = added_end(tail, fill);
  output_append(out, added);
  return end + added.size();
}

/// The bytes items[begin, end) of |chunk| take, and samples of those at
/// the places |sample_at| names, their offsets from |begin|'s line;
/// |sampled| is cleared where one could not be kept.
uint64_t measure_part(const SortedChunk& chunk, std::string_view fill,
                      size_t begin, size_t end,
                      const std::vector<size_t>& sample_at,
                      std::vector<RunSample>* samples, char* sampled) {
  const char* data = chunk.data;
  size_t size = chunk.size;
  uint64_t bytes = 0;
  auto next_sample =
      std::lower_bound(sample_at.begin(), sample_at.end(), begin);
  for (size_t i = begin; i < end; ++i) {
    const SortItem& item = chunk.items[i];
    if (next_sample != sample_at.end() && *next_sample == i) {
      for (; next_sample != sample_at.end() && *next_sample == i;
           ++next_sample) {
      }
      std::string_view line = item_content(data, size, item);
      if (line.size() > kLongestSample || !*sampled) {
        *sampled = 0;
      } else {
        try {
          samples->push_back(RunSample{bytes, std::string(line)});
        } catch (...) {
          *sampled = 0;
        }
      }
    }
    size_t span = static_cast<size_t>(item.place & kSpanMask);
    if (span == 0 || item_offset(item) == chunk.open_at) {
      std::string_view line = item_bytes(data, size, item);
      span = line.size();
      if (item_offset(item) == chunk.open_at) {
        span += added_end(line, fill).size();
      }
    }
    bytes += span;
  }
  return bytes;
}

/// Where each of |parts| parts of the chunk starts writing, from |base|
/// on, the end last; samples of a run taken on the way.
std::vector<int64_t> part_offsets(const SortedChunk& chunk,
                                  std::string_view fill, size_t parts,
                                  int64_t base, Runs* runs) {
  size_t n = chunk.count;
  // The items to take samples at, by their place in the sorted chunk.
  std::vector<size_t> sample_at;
  if (runs != nullptr && runs->sampled) {
    for (size_t j = 0; j < kSamplesPerRun; ++j) {
      sample_at.push_back(part_begin(n, j, kSamplesPerRun));
    }
  }
  std::vector<std::vector<RunSample>> part_samples(parts);
  std::vector<char> sampled(parts, 1);
  // The bytes of each part, to know where the next one starts.
  std::vector<int64_t> offsets(parts + 1);
  side_by_side(parts, [&](size_t p) {
    offsets[p + 1] = static_cast<int64_t>(measure_part(
        chunk, fill, part_begin(n, p, parts), part_begin(n, p + 1, parts),
        sample_at, &part_samples[p], &sampled[p]));
  });
  offsets[0] = base;
  for (size_t p = 0; p < parts; ++p) offsets[p + 1] += offsets[p];
  if (!sample_at.empty()) {
    for (size_t p = 0; p < parts; ++p) {
      runs->sampled = runs->sampled && sampled[p] != 0;
      for (RunSample& sample : part_samples[p]) {
        sample.offset += static_cast<uint64_t>(offsets[p] - base);
        keep_sample(runs, std::move(sample));
      }
    }
  }
  return offsets;
}

/// Each thread writes one part of the lines at its place in |fd|, from
/// |base| on: the copying of lines spread over the whole input is then
/// shared, as the sorting was.
uint64_t write_in_parts(const SortedChunk& chunk, std::string_view fill,
                        size_t parts, int64_t base, Output* out, int fd,
                        Runs* runs, Progress* progress) {
  size_t n = chunk.count;
  std::vector<int64_t> offsets = part_offsets(chunk, fill, parts, base, runs);
  PositionedOutputs outs;
  open_positioned(&outs, fd, offsets, parts);
  side_by_side(parts, [&](size_t p) {
    size_t begin = part_begin(n, p, parts);
    Output* part = gather_part(&outs, p, p);
    write_items(chunk.data, chunk.size, chunk.items + begin,
                part_begin(n, p + 1, parts) - begin, chunk.open_at, fill, part,
                p == 0 ? progress : nullptr,
                static_cast<uint64_t>(offsets[parts] - base), parts);
    output_flush(part);
  });
  close_positioned(&outs, out);
  seek_past_parts(fd, offsets[parts], out);
  return static_cast<uint64_t>(offsets[parts] - base);
}

/// Where the bucket groups start: the first bucket of each of about
/// |threads| * 8 groups of whole buckets, then the number of buckets; and
/// their offsets from |base| on, the end last.
void cut_groups(const SortedChunk& chunk, std::string_view fill, size_t threads,
                int64_t base, std::vector<size_t>* first,
                std::vector<int64_t>* offsets) {
  const std::vector<size_t>& starts = chunk.buckets.starts;
  size_t buckets = starts.size() - 1;
  size_t target = chunk.count / (threads * 8) + 1;
  first->assign(1, 0);
  offsets->assign(1, base);
  int64_t at = base;
  size_t items = 0;
  for (size_t b = 0; b < buckets; ++b) {
    items += starts[b + 1] - starts[b];
    at += static_cast<int64_t>(chunk.bucket_bytes[b]);
    if (b == chunk.open_bucket) {
      std::string_view line =
          item_bytes(chunk.data, chunk.size, chunk.open_item);
      at += static_cast<int64_t>(added_end(line, fill).size());
    }
    if (items >= target && b + 1 < buckets) {
      first->push_back(b + 1);
      offsets->push_back(at);
      items = 0;
    }
  }
  first->push_back(buckets);
  offsets->push_back(at);
}

/// Keeps the samples the groups took, each group's from where it starts.
void keep_group_samples(std::vector<std::vector<RunSample>>* samples,
                        const std::vector<char>& sampled,
                        const std::vector<int64_t>& offsets, Runs* runs) {
  for (size_t g = 0; g < samples->size(); ++g) {
    runs->sampled = runs->sampled && sampled[g] != 0;
    for (RunSample& sample : (*samples)[g]) {
      sample.offset += static_cast<uint64_t>(offsets[g] - offsets[0]);
      keep_sample(runs, std::move(sample));
    }
  }
}

/// Has |threads| threads take the groups as they free up, each gathered
/// by |write_group|(thread, group, part) into its part of |outs|, which
/// returns the bytes it gathered; the progress line counts them.
template <typename WriteGroup>
void take_groups(PositionedOutputs* outs, size_t threads, size_t groups,
                 uint64_t total, Progress* progress, WriteGroup write_group) {
  // Shared by the threads: the next group to take, and the bytes gathered.
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> gathered{0};
  side_by_side(threads, [&](size_t t) {
    for (size_t g; (g = next.fetch_add(1)) < groups;) {
      Output* part = gather_part(outs, t, g);
      uint64_t bytes = write_group(t, g, part);
      bytes += gathered.fetch_add(bytes);
      if (t == 0 && progress != nullptr) {
        progress_show(progress, MessageId::kProgressWriting, mib(bytes),
                      mib(total));
      }
      if (part->failed) break;
    }
    output_flush(&outs->outs[t]);
  });
}

/// The groups of buckets, taken by the threads as they free up, each
/// finished where the processor keeps it and gathered at its place in
/// |fd| (from |base| on), which one writer writes: the writing starts with
/// the first group sorted, while the others sort.
uint64_t write_buckets(const SortedChunk& chunk, std::string_view fill,
                       size_t threads, int64_t base, Output* out, int fd,
                       Runs* runs, Progress* progress) {
  std::vector<size_t> first;
  std::vector<int64_t> offsets;
  cut_groups(chunk, fill, threads, base, &first, &offsets);
  size_t groups = first.size() - 1;
  const std::vector<size_t>& starts = chunk.buckets.starts;
  std::vector<size_t> sample_at;
  if (runs != nullptr && runs->sampled) {
    for (size_t j = 0; j < kSamplesPerRun; ++j) {
      sample_at.push_back(part_begin(chunk.count, j, kSamplesPerRun));
    }
  }
  std::vector<std::vector<RunSample>> samples(groups);
  std::vector<char> sampled(groups, 1);
  uint64_t total = static_cast<uint64_t>(offsets[groups] - base);
  PositionedOutputs outs;
  open_positioned(&outs, fd, offsets, groups, threads);
  std::vector<std::vector<SortItem>> rooms(threads);
  for (auto& room : rooms) room.resize(chunk.buckets.largest);
  take_groups(&outs, threads, groups, total, progress,
              [&](size_t t, size_t g, Output* part) {
                finish_group(chunk, first[g], first[g + 1], rooms[t].data());
                size_t begin = starts[first[g]], end = starts[first[g + 1]];
                if (!sample_at.empty()) {
                  measure_part(chunk, fill, begin, end, sample_at, &samples[g],
                               &sampled[g]);
                }
                return write_items(chunk.data, chunk.size, chunk.items + begin,
                                   end - begin, chunk.open_at, fill, part,
                                   nullptr, 0, 1);
              });
  close_positioned(&outs, out);
  seek_past_parts(fd, offsets[groups], out);
  if (!sample_at.empty()) keep_group_samples(&samples, sampled, offsets, runs);
  return total;
}

/// Each thread's room for two buckets of |chunk|'s lists, one written
/// while the next is sorted, and for moving items in the sort.
struct BucketRoom {
  std::vector<SortItem> items;
  size_t largest = 0;
  explicit BucketRoom(size_t most) : items(most * 3), largest(most) {}
  SortItem* bucket(size_t k) { return items.data() + k * largest; }
  SortItem* tmp() { return items.data() + 2 * largest; }
};

/// Gathers bucket |b| of |chunk|'s lists into |a| and sorts it there,
/// |tmp| as large to move them to: its items.
size_t sort_list_bucket(const SortedChunk& chunk, size_t b, SortItem* a,
                        SortItem* tmp) {
  size_t n = gather_bucket(*chunk.lists, b, a);
  sort_in_cache(a, tmp, n, chunk.buckets.shift);
  if (chunk.tie_fields != nullptr) {
    order_ties(a, n, LineOrder{chunk.data, chunk.size, chunk.tie_fields}, 1);
  }
  return n;
}

/// Writes the lines of buckets [first, last) of |chunk|'s lists to |out|,
/// each bucket sorted before the one ahead of it goes out, so that its
/// first lines are asked for in time: their bytes.
uint64_t write_list_buckets(const SortedChunk& chunk, std::string_view fill,
                            size_t first, size_t last, BucketRoom* room,
                            Output* out) {
  if (first == last) return 0;
  size_t k = 0;
  size_t n = sort_list_bucket(chunk, first, room->bucket(0), room->tmp());
  uint64_t bytes = 0;
  for (size_t b = first; b < last && !out->failed; ++b) {
    size_t next_n = 0;
    if (b + 1 < last) {
      next_n = sort_list_bucket(chunk, b + 1, room->bucket(1 - k), room->tmp());
    }
    bytes +=
        write_items(chunk.data, chunk.size, room->bucket(k), n, chunk.open_at,
                    fill, out, nullptr, 0, 1, room->bucket(1 - k), next_n);
    k = 1 - k;
    n = next_n;
  }
  return bytes;
}

/// Where the output takes no offsets: the buckets of the lists one after
/// another, by this thread.
uint64_t write_lists_in_one(const SortedChunk& chunk, std::string_view fill,
                            Output* out, Progress* progress) {
  BucketRoom room(chunk.buckets.largest);
  uint64_t bytes = 0;
  size_t buckets = chunk.buckets.starts.size() - 1;
  constexpr size_t kStep = 64;
  for (size_t b = 0; b < buckets && !out->failed; b += kStep) {
    size_t last = buckets - b > kStep ? b + kStep : buckets;
    bytes += write_list_buckets(chunk, fill, b, last, &room, out);
    if (progress != nullptr) {
      progress_show(progress, MessageId::kProgressWriting, mib(bytes),
                    mib(chunk.size));
    }
  }
  return bytes;
}

/// write_buckets for buckets in lists: each group's buckets gathered,
/// sorted where the processor keeps them and gathered into the output by
/// the thread that took the group.
uint64_t write_lists(const SortedChunk& chunk, std::string_view fill,
                     size_t threads, int64_t base, Output* out, int fd,
                     Progress* progress) {
  std::vector<size_t> first;
  std::vector<int64_t> offsets;
  cut_groups(chunk, fill, threads, base, &first, &offsets);
  size_t groups = first.size() - 1;
  uint64_t total = static_cast<uint64_t>(offsets[groups] - base);
  PositionedOutputs outs;
  open_positioned(&outs, fd, offsets, groups, threads);
  std::vector<BucketRoom> rooms(threads, BucketRoom(chunk.buckets.largest));
  take_groups(&outs, threads, groups, total, progress,
              [&](size_t t, size_t g, Output* part) {
                return write_list_buckets(chunk, fill, first[g], first[g + 1],
                                          &rooms[t], part);
              });
  close_positioned(&outs, out);
  seek_past_parts(fd, offsets[groups], out);
  return total;
}

/// A chunk sorted whole: as it is, in parts at offsets where the output
/// takes them (|base| 0 or more), else in one.
uint64_t write_sorted(const SortedChunk& chunk, std::string_view fill,
                      size_t parts, int64_t base, Output* out, int fd,
                      Runs* runs, Progress* progress) {
  size_t n = chunk.count;
  if (chunk.in_order && n > 0) return write_in_order(chunk, fill, out, runs);
  if (base < 0) {
    if (runs != nullptr) runs->sampled = false;
    return write_items(chunk.data, chunk.size, chunk.items, n, chunk.open_at,
                       fill, out, progress, chunk.size, 1);
  }
  return write_in_parts(chunk, fill, parts, base, out, fd, runs, progress);
}

}  // namespace

uint64_t write_chunk(const SortedChunk& chunk, std::string_view fill,
                     int threads, Output* out, int fd, Runs* runs,
                     Progress* progress) {
  size_t n = chunk.count;
  size_t parts = static_cast<size_t>(threads);
  int64_t base = -1;
  if (parts > 1 && n >= 4096 && fd >= 0 && output_flush(out)) {
    base = platform_write_offset(fd);
  }
  if (!chunk.pending) {
    return write_sorted(chunk, fill, parts, base, out, fd, runs, progress);
  }
  if (chunk.lists != nullptr) {
    // Only a chunk that is all the input, never a run, comes in lists.
    if (runs != nullptr) runs->sampled = false;
    if (base >= 0) {
      return write_lists(chunk, fill, parts, base, out, fd, progress);
    }
    return write_lists_in_one(chunk, fill, out, progress);
  }
  if (base >= 0) {
    return write_buckets(chunk, fill, parts, base, out, fd, runs, progress);
  }
  SortedChunk sorted = chunk;
  finish_chunk(&sorted, threads);
  return write_sorted(sorted, fill, parts, base, out, fd, runs, progress);
}
