#include "sorted_merge.h"

#include <errno.h>

#include <cstring>
#include <memory>
#include <string>

#include "joined_merge.h"
#include "keyed/exit_status.h"
#include "keyed/input_file.h"
#include "keyed/merge_job.h"
#include "keyed/messages.h"
#include "keyed/one_pass_merge.h"
#include "keyed/output.h"
#include "keyed/platform.h"
#include "keyed/platform_temp.h"
#include "sort.h"
#include "sorted_stream.h"

namespace {

using Stream = std::unique_ptr<SortedStream, void (*)(SortedStream*)>;

constexpr uint64_t kBesidePerThread = uint64_t{1} << 19;

// The sort of one side as sidesort would run it on that input.
SortJob side_job(const MergeJob& job, const InputFile& in,
                 const KeyFields& fields, const Framing& frame) {
  SortJob s;
  s.fields = fields;
  s.input = in.path;
  s.budget = job.sort_budget > 0 ? job.sort_budget : default_budget();
  s.temp_folder =
      job.sort_folder.empty() ? default_temp_folder() : job.sort_folder;
  s.threads = platform_processor_count();
  s.header = frame.header;
  s.trailer = frame.trailer;
  return s;
}

// Takes out of a sort's share what it holds beside it: the ring to the
// merge, and the buffers each of its threads writes a run through. No
// more threads than leave half the share to the sort; the threads' part is
// no one's where the share is too small even for one.
void take_out_beside(SortJob* s) {
  uint64_t ring = sorted_stream_ring_bytes();
  uint64_t room = s->budget / 2 > ring ? s->budget / 2 - ring : 0;
  uint64_t most = room / kBesidePerThread;
  if (static_cast<uint64_t>(s->threads) > most) {
    s->threads = most > 1 ? static_cast<int>(most) : 1;
  }
  uint64_t beside = ring + static_cast<uint64_t>(s->threads) * kBesidePerThread;
  s->budget -= beside < s->budget / 2 ? beside : s->budget / 2;
}

// Writes what the sorts said after what the merge printed. Both may say
// the same (a full disk, one file on both sides): that is said once.
void say_sorts(const std::string* said, Output* out, const Reporter* r) {
  std::string messages = said[0];
  if (said[1] != said[0]) messages += said[1];
  if (messages.empty() || (out != nullptr && !output_flush(out))) return;
  r->err.write(r->err.context, messages.data(), messages.size());
}

}  // namespace

int merge_sorted_inputs(const MergeJob& job, const InputFile& left,
                        const InputFile& right, Output* out, const Reporter* r,
                        ParallelStats* stats) {
  // Where both fit in memory, only the lines printed are sorted.
  int joined = kExitOk;
  std::string said[2];
  if (merge_by_classes(job, left, right, out, r, &joined, said)) {
    if (stats != nullptr) ++stats->classed;
    say_sorts(said, out, r);
    return joined;
  }
  SortJob sorts[2] = {side_job(job, left, job.fields_l, job.frame_l),
                      side_job(job, right, job.fields_r, job.frame_r)};
  // A regular file in order costs a check of its order: read at the
  // speed of reading, and merged as it is, on the parallel path too.
  bool sort[2] = {left.size <= 0 || !input_in_order(sorts[0], *r),
                  right.size <= 0 || !input_in_order(sorts[1], *r)};
  // What sidesort says of an input in order, which is merged as it is.
  if (!sort[0])
    said[0] = ordered_input_notes(left, job.frame_l, job.fields_l, r);
  if (!sort[1])
    said[1] = ordered_input_notes(right, job.frame_r, job.fields_r, r);
  if (!sort[0] && !sort[1]) {
    int status = merge_inputs(job, left, right, out, r, stats);
    say_sorts(said, out, r);
    return status;
  }
  // Two sorts at once share the budget and the processors.
  if (sort[0] && sort[1]) {
    for (SortJob& s : sorts) {
      s.budget /= 2;
      s.threads = s.threads > 1 ? s.threads / 2 : 1;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (sort[i]) take_out_beside(&sorts[i]);
  }
  Stream streams[2] = {Stream(nullptr, nullptr), Stream(nullptr, nullptr)};
  Reader readers[2];
  for (int i = 0; i < 2; ++i) {
    if (!sort[i]) continue;
    streams[i] = sorted_stream_start(sorts[i], *r);
    if (streams[i] == nullptr) {
      report(r, MessageId::kSystemError, std::strerror(EAGAIN));
      return kExitTrouble;
    }
    readers[i] = sorted_stream_reader(streams[i].get());
  }
  // What a sort that fails before its first line says is all there is to
  // say: sidesort would have ended the job there.
  bool begun = true;
  for (Stream& s : streams) {
    if (s != nullptr && !sorted_stream_begun(s.get())) begun = false;
  }
  int status = kExitOk;
  if (begun) {
    MergeStart start;
    start.stream_l = sort[0] ? &readers[0] : nullptr;
    start.stream_r = sort[1] ? &readers[1] : nullptr;
    status = merge_from(job, left, right, &start, out, r);
  }
  for (int i = 0; i < 2; ++i) {
    if (streams[i] != nullptr) {
      status = worse_status(status,
                            sorted_stream_finish(streams[i].get(), &said[i]));
    }
  }
  say_sorts(said, out, r);
  return begun ? status : kExitTrouble;
}
