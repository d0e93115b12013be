// The exit statuses of both programs.
#pragma once

/// 0 after a run with nothing wrong, 1 after the help text, 2 after any
/// trouble: an input that cannot be read, a write error, a line too short
/// for its key, or input out of order.
enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitTrouble = 2 };

/// The status of a run made of two steps: trouble in either is trouble.
inline int worse_status(int a, int b) { return a > b ? a : b; }
