// The help text and the version. The help is kept as Shift_JIS bytes and
// written so wherever it may be stored or parsed (a file, a pipe); a person
// at a terminal that cannot show Shift_JIS gets the same lines in UTF-8, or
// as wide characters on a Windows console.
#pragma once

struct Output;

/// Writes the help text through |print_lines|, which emits every line in
/// UTF-8 when |utf8| is set and as Shift_JIS bytes otherwise. Returns 1,
/// the status after the help text.
int print_help(Output* out, void (*print_lines)(Output* out, bool utf8));

/// True for "--version" as the only operand.
bool is_version_request(int argc, char** argv);

/// Writes "PROGRAM VERSION" and returns 0.
int print_version(Output* out, const char* program);
