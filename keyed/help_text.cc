/*
 * Chooses by how the help was called for first, so redirected, unasked help never depends on the
 * locale.
 */
#include "help_text.h"

#include "platform.h"

HelpText choose_help_text(bool asked, bool terminal, const UserLocale& locale) {
  if (!asked && !terminal) return HelpText::kShiftJis;
  if (!locale.japanese) return HelpText::kEnglish;
  return locale.shift_jis ? HelpText::kShiftJis : HelpText::kUtf8;
}
