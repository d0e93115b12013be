// The forms a program's text takes for its reader: its help, and the
// language and character set of its messages, which follow the help that
// a person asks for.
#pragma once

struct UserLocale;

/// The three forms of a program's help text.
enum class HelpText { kShiftJis, kUtf8, kEnglish };

/// The form of the help for a locale: |asked| with --help or -h, else for
/// too few operands; |terminal| when standard output is one.
HelpText choose_help_text(bool asked, bool terminal, const UserLocale& locale);
