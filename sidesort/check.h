// The check of order (-c): the data read a window at a time as the sort
// reads it, each window's lines checked in parts side by side, each part's
// first line against the line before it. The first fault in the file's
// order is the one told, as a merge reading it would tell it.
#pragma once

struct Frame;
struct Progress;
struct Reporter;
struct SortJob;
struct WindowedInput;

/// Checks that the data of |in| (the frame taken off it) is in the merges'
/// order. Equal keys may follow each other: the sort keeps such lines in
/// their order, and sidepick reads them. Returns kExitOk, kExitUnsorted
/// where a key is below the one before it, or kExitTrouble; the fault is
/// reported.
int check_sorted(const SortJob& job, const Frame& frame, WindowedInput* in,
                 Progress* progress, const Reporter* r);
