// How a message shows what the user gave it: names, operands and key
// fields, quoted so that a message stays one line on a terminal and a name
// can be pasted back into a shell. Pure: no state, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// |name| as it goes into a message: as it is, unless it is empty or holds
/// a terminal control (C0, DEL, C1: in UTF-8 C2 80 to C2 9F, and the bytes
/// 0x80-0x9F that begin no valid character); then quoted as a shell takes
/// it back, so that a message stays one line: 'no'$'\n''such'.
/// |shift_jis| names hold Shift_JIS, where 0x80-0x9F begin a character.
std::string quote_name(const char* name, bool shift_jis = false);

/// |name| as one word of a command line for the user's shell: on POSIX
/// systems as quote_name gives it, single-quoted unless it is made of
/// characters no shell treats specially, and a byte that begins no valid
/// character escaped too ($'\377'), so that the command pasted back names
/// the file; on Windows between double quotes.
std::string shell_word(const char* name, bool shift_jis = false);

/// |text| between double quotes, with C escapes for '"', '\\' and
/// terminal controls (as quote_name finds them); other bytes as they are.
std::string quote_text(std::string_view text, bool shift_jis = false);

/// One field of a key as a message shows it: between double quotes, with
/// C escapes for '"', '\\', control bytes and bytes from 0x80 ("\x81"),
/// cut after 32 bytes with "..." after the closing quote.
std::string quote_key_field(std::string_view field);

/// Where keys |a| and |b| of |n| fields differ when the messages show them
/// alike (the same up to the cut of every field): the field, and the
/// offset in it of the first byte that differs. False when they look
/// different, or are equal.
bool hidden_difference(const std::string_view* a, const std::string_view* b,
                       int n, int* field, size_t* offset);

/// The fields of key |key|, |n| of them, each as quote_key_field shows it,
/// one space apart.
std::string quote_key(const std::string_view* key, int n);
