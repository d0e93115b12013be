// The exit statuses of the three programs.
#pragma once

/// 0 after a run with nothing wrong, 1 after the help text (and after
/// sidesort's check finds the input out of order), 2 after any trouble: an
/// input that cannot be read, a write error, a line too short for its key,
/// or a merge's input out of order.
enum ExitStatus {
  kExitOk = 0,
  kExitUsage = 1,
  kExitUnsorted = 1,
  kExitTrouble = 2
};

/// The status of a run made of two steps: trouble in either is trouble.
inline int worse_status(int a, int b) { return a > b ? a : b; }
