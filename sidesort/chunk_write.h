// Writing a sorted chunk, to the output or as a run: in one write where
// its lines were in order already, else line by line, by several threads
// at their own offsets where the output allows.
#pragma once

#include <cstdint>
#include <string_view>

#include "chunk_sort.h"

struct Output;
struct Progress;
struct Runs;

/// Writes |chunk| to |out|, whose descriptor is |fd| (or -1), |fill| the
/// line end a last line without one gets. Where |runs| is given the chunk
/// is their newest run, and samples of it are kept there. Returns the
/// bytes written; a failed write marks |out|.
uint64_t write_chunk(const SortedChunk& chunk, std::string_view fill,
                     int threads, Output* out, int fd, Runs* runs,
                     Progress* progress);
