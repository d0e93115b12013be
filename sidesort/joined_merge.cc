#include "joined_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "frame.h"
#include "key_join.h"
#include "keyed/byte_io.h"
#include "keyed/exit_status.h"
#include "keyed/framing.h"
#include "keyed/input_file.h"
#include "keyed/line_scan.h"
#include "keyed/merge_loop.h"
#include "keyed/messages.h"
#include "keyed/platform.h"
#include "keyed/platform_memory.h"
#include "keyed/platform_temp.h"
#include "keyed/range_plan.h"
#include "sort.h"

namespace {

// An input mapped whole, with the message its cut ends the run with; and
// where its data lie, its frame left out.
struct MappedInput {
  const InputFile* in = nullptr;
  MappedView view;
  JoinInput data;
};

void unmap_input(MappedInput* m) {
  if (m->in == nullptr) return;
  unmap_file_range(&m->view);
  set_cut_short_message(m->in->fd, std::string());
  m->in = nullptr;
}

// Maps |in| and finds its data: where the parallel path finds them, with
// a few reads at either end, so that no one thread reads the whole file.
// False where it cannot be mapped, has too few lines for its frame, or a
// 0x1A in it (which the join also refuses among the data).
bool map_input(const InputFile& in, const Framing& frame,
               const KeyFields& fields, bool populate, const Reporter* r,
               MappedInput* m) {
  PlanFile plan;
  plan.fd = in.fd;
  plan.size = in.size;
  plan.fields = &fields;
  int64_t begin = 0, end = 0;
  if (!plan_data_bounds(plan, frame, &begin, &end)) return false;
  prepare_cut_short_message(in.fd, in.path, r);
  m->in = &in;
  if (!map_file_range(in.fd, 0, static_cast<size_t>(in.size), &m->view,
                      populate) ||
      m->view.data == nullptr) {
    unmap_input(m);
    return false;
  }
  const char* bytes = m->view.data;
  size_t from = static_cast<size_t>(begin), to = static_cast<size_t>(end);
  if (std::memchr(bytes, kEndOfInput, from) != nullptr ||
      std::memchr(bytes + to, kEndOfInput, m->view.size - to) != nullptr) {
    return false;
  }
  m->data.data = bytes + from;
  m->data.size = to - from;
  m->data.fields = &fields;
  return true;
}

// The classes some output prints; false where the join cannot print what
// the merge would: every class marked, or sidecmp's same lines bare (most
// lines, which a sort orders as cheaply).
bool printed_classes(const MergeJob& job, bool* printed) {
  const KeyClasses& classing = job.join;
  if (classing.kind == JoinKind::kNone || !classing.print) return false;
  bool files = job.classes != nullptr && class_files_named(job.classes);
  if (classing.marked_without_files && !files) return false;
  for (int c = 0; c < kClassCount; ++c) {
    printed[c] = c == classing.stdout_class ||
                 (job.classes != nullptr && job.classes->paths[c] != nullptr);
  }
  return !(classing.kind == JoinKind::kCompare && printed[2]);
}

// Whether the files still have the sizes they were opened with: a file cut
// within its last page reads as zeros, not as a fault.
bool sizes_held(const InputFile& left, const InputFile& right) {
  return platform_regular_file_size(left.fd) == left.size &&
         platform_regular_file_size(right.fd) == right.size;
}

// What sidesort says of |m| beside its sorted lines: a first or last line
// that looks like a header or trailer record left among the data.
std::string unframed_notes(const MappedInput& m, const Framing& framing,
                           const Reporter* r) {
  std::string said;
  Reporter quiet = *r;
  quiet.out = nullptr;
  quiet.err = string_sink(&said);
  Frame frame;
  frame.header = framing.header;
  frame.trailer = framing.trailer;
  warn_of_unframed(m.data.data, m.data.size, true, true, framing.header,
                   *m.data.fields, frame, 0, m.in->path, &quiet);
  return said;
}

int print_classes(const MergeJob& job, const JoinResult& result, Output* out) {
  RangeMerge range;
  ClassOutputs* classes = job.classes;
  if (classes != nullptr) {
    for (int c = 0; c < kClassCount; ++c) {
      if (classes->paths[c] != nullptr) range.classes[c] = &classes->outs[c];
      classes->counts[c] += result.counts[c];
    }
  }
  return job.join.print(result.lines, out, &range);
}

// Where the data of an input in order lie, its frame left out, from its
// ends alone: it holds no 0x1A but as its last byte, which the check of
// its order passes over (and no fewer lines than its frame).
void ordered_data(const MappedView& view, const Framing& frame, size_t* begin,
                  size_t* end) {
  const char* p = view.data;
  size_t n = view.size;
  if (n > 0 && p[n - 1] == kEndOfInput) --n;
  size_t at = 0;
  for (uint64_t k = 0; k < frame.header && at < n; ++k) {
    const void* feed = std::memchr(p + at, '\n', n - at);
    at = feed != nullptr
             ? static_cast<size_t>(static_cast<const char*>(feed) - p) + 1
             : n;
  }
  size_t to = n;
  for (uint64_t k = 0; k < frame.trailer && to > at; ++k) {
    size_t i = to - 1;
    while (i > at && p[i - 1] != '\n') --i;
    to = i;
  }
  *begin = at;
  *end = to;
}

}  // namespace

std::string ordered_input_notes(const InputFile& in, const Framing& frame,
                                const KeyFields& fields, const Reporter* r) {
  std::string said;
  if (in.size <= 0) return said;
  prepare_cut_short_message(in.fd, in.path, r);
  MappedInput m;
  m.in = &in;
  if (map_file_range(in.fd, 0, static_cast<size_t>(in.size), &m.view, false) &&
      m.view.data != nullptr) {
    size_t begin = 0, end = 0;
    ordered_data(m.view, frame, &begin, &end);
    m.data.data = m.view.data + begin;
    m.data.size = end - begin;
    m.data.fields = &fields;
    said = unframed_notes(m, frame, r);
  }
  unmap_input(&m);
  return said;
}

bool merge_by_classes(const MergeJob& job, const InputFile& left,
                      const InputFile& right, Output* out, const Reporter* r,
                      int* status, std::string* said) {
  JoinRequest q;
  if (left.size <= 0 || right.size <= 0 || !printed_classes(job, q.printed)) {
    return false;
  }
  uint64_t budget = job.sort_budget > 0 ? job.sort_budget : default_budget();
  uint64_t bytes =
      static_cast<uint64_t>(left.size) + static_cast<uint64_t>(right.size);
  if (bytes >= budget) return false;
  q.kind = job.join.kind;
  q.left_out = &job.join.left_out;
  q.budget = budget - bytes;
  q.threads = platform_processor_count();
  q.printed_share = std::max<uint64_t>(job.join.printed_share, 1);
  // One call that maps every page holds every thread until it is done:
  // where several read, they fault their own parts in side by side.
  bool populate = q.threads <= 2;
  MappedInput l, rm;
  JoinResult result;
  bool joined = map_input(left, job.frame_l, job.fields_l, populate, r, &l) &&
                map_input(right, job.frame_r, job.fields_r, populate, r, &rm) &&
                join_by_keys(l.data, rm.data, q, &result) &&
                sizes_held(left, right);
  if (joined) {
    *status = print_classes(job, result, out);
    said[0] = unframed_notes(l, job.frame_l, r);
    said[1] = unframed_notes(rm, job.frame_r, r);
  }
  unmap_input(&l);
  unmap_input(&rm);
  return joined;
}
