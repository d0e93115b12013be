// The help text and the version. Scripts may capture the help that too few
// operands print, so redirected it stays the Shift_JIS bytes whatever the
// locale. A person (at a terminal, or asking with --help) reads it in the
// language the locale names: Japanese in UTF-8 or Shift_JIS, or English.
#pragma once

#include "help_text.h"

struct Output;
struct Reporter;

/// Emits every line of a program's help text in the form asked for.
using HelpLines = void (*)(Output* out, HelpText text);

/// True for "--help" or "-h" as the only operand.
bool is_help_request(int argc, char** argv);

/// Writes the help to standard output, |out|, in the form
/// choose_help_text picks (wide characters on a Windows console). Where
/// too few operands printed it out of sight (standard output not a
/// terminal, standard error one), says so on standard error through |r|.
/// Returns the status after it: 0 when |asked|, else 1. |options|, where
/// given, follow when |asked|: the help too few operands print stays as
/// scripts have always captured it.
int print_help(Output* out, HelpLines lines, bool asked, const Reporter* r,
               HelpLines options = nullptr);

/// The options of the merges, for --help: the header and trailer lines,
/// and with |exclude| (sidecmp) the byte ranges left out.
void print_merge_options(Output* out, HelpText text, bool exclude);

/// True for "--version" as the only operand.
bool is_version_request(int argc, char** argv);

/// Writes "PROGRAM VERSION" and returns 0.
int print_version(Output* out, const char* program);
