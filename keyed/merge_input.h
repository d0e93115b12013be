// Starting a line source on one input of a merge. Every read of a regular
// file states its offset, so no path depends on where another left a
// descriptor's file pointer (Windows moves it on a positioned read too).
#pragma once

#include <cstdint>

#include "input_file.h"

struct LineSource;
struct Output;

/// Starts |s| on |in| from |offset|: positioned reads on a regular file,
/// plain reads on anything else (where |offset| must be 0). The source
/// does not own the descriptor.
bool line_source_start_input(LineSource* s, const InputFile& in, int64_t offset,
                             Output* flush);
