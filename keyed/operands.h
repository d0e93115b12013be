// Numbers read from operands.
#pragma once

#include <cstdint>

struct Reporter;

/// Reads a number as atoi does (leading blanks, a sign, the longest run of
/// digits, the rest ignored, no digits gives 0), but clamps a number outside
/// the 32-bit range to it.
int32_t parse_number(const char* text);

/// Whether |text| is a plain decimal number that parse_number reads as
/// written: an optional minus, then ASCII digits, within 32 bits.
bool is_plain_number(const char* text);

/// parse_number's value of operand |text|, named |name| (the operand of key
/// field |field| + 1, or -1 where fields do not apply). Any other than a
/// plain number is read all the same, with a warning through |r| that says
/// how, since atoi's leniency would hide a typo.
int32_t read_number(const Reporter* r, const char* text, const char* name,
                    int field);
