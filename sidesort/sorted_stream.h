// The sort as a source of sorted lines: one input sorted on a thread of its
// own, exactly as sidesort writes it to standard output (in memory within
// the budget, in runs on the temporary folder beyond it), and handed to a
// reader as it comes, through a few blocks of memory. No sorted copy is
// written; the runs have no name that could stay behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "keyed/byte_io.h"
#include "sort.h"

struct Reporter;
struct SortedStream;

/// Starts sorting |job|'s input (job.output null); what the sort would say
/// is kept for sorted_stream_finish. Null when no thread can be had.
std::unique_ptr<SortedStream, void (*)(SortedStream*)> sorted_stream_start(
    const SortJob& job, const Reporter& r);

/// Waits until the sort hands out its first lines or ends. False where it
/// ended in trouble before any: then nothing of the input is to be merged.
bool sorted_stream_begun(SortedStream* s);

/// Reads the sorted lines: 0 at their end; -1 with errno EIO where the sort
/// failed after handing some out (its message comes with the finish).
Reader sorted_stream_reader(SortedStream* s);

/// Stops the sort where it still runs (the reader is done with it), waits
/// for its end and returns its status; its messages are appended to
/// |messages|.
int sorted_stream_finish(SortedStream* s, std::string* messages);

/// The memory a stream takes beside its sort's budget: the ring of blocks
/// it hands the lines over through.
size_t sorted_stream_ring_bytes();

/// Whether the regular file |job.input| is in order already (with its
/// header and trailer off), checked as sidesort -c checks it but saying
/// nothing: then it is merged as it is.
bool input_in_order(const SortJob& job, const Reporter& r);
