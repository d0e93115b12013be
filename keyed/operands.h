// Numbers read from operands.
#pragma once

#include <cstdint>

/// Reads a number as atoi does (leading blanks, a sign, the longest run of
/// digits, the rest ignored, no digits gives 0), but clamps a number outside
/// the 32-bit range to it.
int32_t parse_number(const char* text);
