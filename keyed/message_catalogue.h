// Every message the programs print, once per language: messages_en.cc and
// messages_ja.cc hold the text, in the order of MessageId, with the same
// printf placeholders in the same order (a test holds them to it).
#pragma once

#include <cstddef>
#include <string_view>

enum class MessageId {
  kSystemError,
  kWriteError,
  kInputError,
  kInputIsOutput,
  kShortLine,
  kShortLineOneByte,
  kNotInOrder,
  kDuplicateKey,
  kKeysFirstDiffer,
  kSortSuggestion,
  kSortIntoFileSuggestion,
  kSortOptionSuggestion,
  kUniqueKeys,
  kHelpOnStdout,
  kNumberReadAs,
  kFieldNumberReadAs,
  kBytesAfterEndByte,
  kOneByteAfterEndByte,
  kUncountedBytesAfterEndByte,
  kLineTooLong,
  kEndByteBeforeEnd,
  kInputCutShort,
  kUnknownOption,
  kOptionNeedsValue,
  kNotASize,
  kLongOptionNeedsValue,
  kOptionTakesNoValue,
  kNotAByteRange,
  kNotALineCount,
  kTooFewLines,
  kNotALineCountOfOne,
  kCheckTakesNoOutput,
  kRunReadBackWrong,
  kProgressReading,
  kProgressWriting,
  kProgressMerging,
  kProgressChecking,
  kSortNoMemory,
  kSortLineTooLong,
  kInPlaceUnsafe,
  kInPlaceNameLeft,
  kInPlaceNamesLeft,
  kModeSelectsNothingCompare,
  kModeSelectsNothingSelect,
  kModeLeftOnly,
  kModeRightOnly,
  kModeSame,
  kModeDiffer,
  kModeNotInLeft,
  kModeInLeft,
  kOptionAfterOperands,
  kRightKeyAsPairs,
  kModeMissing,
  kPickOperandsOutOfShape,
  kCompareOperandsOutOfShape,
  kUsageLine,
  kMayBeHeader,
  kMayBeTrailer,
  kPositionsFromZero,
  kSortMayBeHeader,
  kSortMayBeTrailer,
  kFirstLineUnlike,
  kLastLineUnlike,
  kErrorNoEntry,
  kErrorAccess,
  kErrorIsDirectory,
  kErrorNotDirectory,
  kErrorNoMemory,
  kErrorNoSpace,
  kErrorIo,
  kErrorFileTooLarge,
  kErrorBrokenPipe,
  kErrorReadOnly,
  kErrorTooManyFiles,
  kOneFileForTwoClasses,
  kClassFileIsStdout,
  kClassFileIsStderr,
  kCount
};

inline constexpr int kMessageCount = static_cast<int>(MessageId::kCount);

struct CatalogueEntry {
  MessageId id;
  const char* text;
};

/// English, ASCII.
extern const CatalogueEntry kMessagesEnglish[kMessageCount];
/// Japanese, in UTF-8.
extern const CatalogueEntry kMessagesJapanese[kMessageCount];

/// |utf8| in Shift_JIS (code page 932), in the |room| bytes at |sjis|
/// with a NUL after it; false when it holds a character outside those the
/// Japanese messages use, or does not fit.
bool catalogue_to_shift_jis(std::string_view utf8, char* sjis, size_t room);
