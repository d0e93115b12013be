// The Windows API as every file of this folder takes it: without the
// rarely used parts, and without the min and max macros, which would
// rewrite std::min and std::max.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
