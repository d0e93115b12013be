// The English messages, in the order of MessageId.
#include "message_catalogue.h"

const CatalogueEntry kMessagesEnglish[kMessageCount] = {
    // The system's own text (strerror) on its own.
    {MessageId::kSystemError, "%s"},
    {MessageId::kWriteError, "write error: %s"},
    // PATH: the system's reason.
    {MessageId::kInputError, "%s: %s"},
    {MessageId::kInputIsOutput, "%s: input file is output file"},
    {MessageId::kShortLine,
     "%s:%llu: key field %d (start %d, length %d) begins beyond the end of "
     "the line (%llu bytes)"},
    {MessageId::kShortLineOneByte,
     "%s:%llu: key field %d (start %d, length %d) begins beyond the end of "
     "the line (1 byte)"},
    // PATH:LINE: KEY after KEY.
    {MessageId::kNotInOrder, "%s:%llu: is not in sorted order: %s after %s"},
    {MessageId::kDuplicateKey, "%s:%llu: duplicate key %s"},
    // Follows kNotInOrder where the two keys look alike up to the cut.
    {MessageId::kKeysFirstDiffer,
     "in key field %d the keys first differ at offset %llu: %s after %s"},
    // The sidesort command line.
    {MessageId::kSortSuggestion, "to sort the file into this order: %s"},
    {MessageId::kSortIntoFileSuggestion,
     "to sort this input into a file in this order: %s"},
    {MessageId::kSortOptionSuggestion,
     "to sort this input as it is read: run again with --sort"},
    {MessageId::kUniqueKeys,
     "sidecmp needs each key once in a file; sidepick allows repeated keys"},
    // The program's name.
    {MessageId::kHelpOnStdout,
     "the help went to standard output; to read it: %s --help"},
    // mode "x" read as 0.
    {MessageId::kNumberReadAs, "%s %s read as %d"},
    // key_length (key field 2) "x" read as 0.
    {MessageId::kFieldNumberReadAs, "%s (key field %d) %s read as %d"},
    {MessageId::kBytesAfterEndByte,
     "%s:%llu: warning: the input ends at a byte 0x1A; %lld bytes after it "
     "were not read"},
    {MessageId::kOneByteAfterEndByte,
     "%s:%llu: warning: the input ends at a byte 0x1A; 1 byte after it was "
     "not read"},
    {MessageId::kUncountedBytesAfterEndByte,
     "%s:%llu: warning: the input ends at a byte 0x1A; the bytes after it "
     "were not read"},
    {MessageId::kLineTooLong, "%s:%llu: line longer than 2 GiB"},
    {MessageId::kEndByteBeforeEnd,
     "%s:%llu: byte 0x1A before the end of the file: the bytes after it would "
     "be lost"},
    {MessageId::kInputCutShort,
     "%s: the file was cut short while it was being sorted"},
    {MessageId::kUnknownOption, "unknown option %s"},
    {MessageId::kOptionNeedsValue, "option -%c needs a value"},
    {MessageId::kNotASize,
     "-S %s: not a size (bytes, or a number with K, M or G)"},
    {MessageId::kLongOptionNeedsValue, "option --%s needs a value"},
    {MessageId::kOptionTakesNoValue, "option --%s takes no value"},
    // The option as written, then its value: -x "5".
    {MessageId::kNotAByteRange,
     "%s %s: not a byte range (START,LENGTH: the first byte, counted from 0, "
     "and the number of bytes)"},
    {MessageId::kNotALineCount,
     "%s %s: not a number of lines (N, or L,R for the left and the right "
     "file)"},
    // PATH: its lines, then the header and trailer lines asked for.
    {MessageId::kTooFewLines,
     "%s: %llu lines, fewer than the %llu header and %llu trailer lines"},
    // The option as written, then its value.
    {MessageId::kNotALineCountOfOne, "%s %s: not a number of lines"},
    // The output_file operand.
    {MessageId::kCheckTakesNoOutput,
     "-c (--check) writes nothing: %s cannot be its output_file"},
    // The temporary folder.
    {MessageId::kRunReadBackWrong,
     "%s: a temporary file here read back other than it was written (a line "
     "without its key)"},
    // The progress line: MiB read of the input's, runs written so far.
    {MessageId::kProgressReading, "reading: %.0f of %.0f MiB, %llu runs"},
    {MessageId::kProgressWriting, "writing: %.0f of %.0f MiB"},
    {MessageId::kProgressMerging, "merging %llu runs: %.0f of %.0f MiB"},
    {MessageId::kProgressChecking, "checking: %.0f of %.0f MiB"},
    // Cannot allocate memory; ... than 12 GiB ...
    {MessageId::kSortNoMemory, "%s; give the sort less memory than %s with -S"},
    // Cannot allocate memory; line 7 is longer than 48 MiB ...
    {MessageId::kSortLineTooLong,
     "%s; line %llu is longer than %s: sorting it needs at least that much "
     "memory, which the limit on this process must allow"},
    // The input, given as its own output_file.
    {MessageId::kInPlaceUnsafe,
     "%s: not sorted in place: a new file could not take its place, and "
     "writing into it could lose its lines; sort it into another file, then "
     "copy that over it"},
    // The input, then another name of it.
    {MessageId::kInPlaceNameLeft,
     "%s: warning: the sorted file has this name alone; %s, another name of "
     "the input, still holds its lines as they were"},
    // The input, then how many other names it has.
    {MessageId::kInPlaceNamesLeft,
     "%s: warning: the sorted file has this name alone; the input's other "
     "names (%llu) still hold its lines as they were"},
    {MessageId::kModeSelectsNothingCompare,
     "mode %d selects nothing: the modes are 0 to 3, or none for all"},
    {MessageId::kModeSelectsNothingSelect,
     "mode %d selects nothing: the modes are 1 and 2"},
    {MessageId::kModeLeftOnly, "mode 0 prints the lines only in the left file"},
    {MessageId::kModeRightOnly,
     "mode 1 prints the lines only in the right file"},
    {MessageId::kModeSame, "mode 2 prints the lines without a difference"},
    {MessageId::kModeDiffer, "mode 3 prints the lines with a difference"},
    {MessageId::kModeNotInLeft,
     "mode 1 prints the lines of the right file whose key is not in the left "
     "file"},
    {MessageId::kModeInLeft,
     "mode 2 prints the lines of the right file whose key is also in the left "
     "file"},
    {MessageId::kOptionAfterOperands, "options go before the operands: %s"},
    {MessageId::kRightKeyAsPairs,
     "input_file_r's key is one key_start_r for each key field, not pairs: the "
     "lengths are the left key's"},
    {MessageId::kModeMissing,
     "the mode is missing: sidepick takes it last, after input_file_r (1 or "
     "2)"},
    {MessageId::kPickOperandsOutOfShape,
     "numbers before input_file_l: %d, before input_file_r: %d; sidepick "
     "takes a key_start_l and a key_length for each key field, then one "
     "key_start_r for each"},
    {MessageId::kCompareOperandsOutOfShape,
     "numbers before input_file_l: %d, an odd count; sidecmp takes a "
     "key_start and a key_length for each key field"},
    // The usage line of the help, as it is.
    {MessageId::kUsageLine, "%s"},
    // PATH:LINE, then the option's count.
    {MessageId::kMayBeHeader,
     "%s:%llu may be a header record: --header=%llu leaves it out"},
    {MessageId::kMayBeTrailer,
     "%s:%llu may be a trailer record: --trailer=%llu leaves it out"},
    // The shift, then the key's operands shifted.
    {MessageId::kPositionsFromZero,
     "key positions count from 0: with each start %d less, the key is %s"},
    // sidesort: PATH:LINE, the sizes, then the option's count.
    {MessageId::kSortMayBeHeader,
     "%s:%llu may be a header record: --header=%llu keeps it in place"},
    {MessageId::kSortMayBeTrailer,
     "%s:%llu may be a trailer record: --trailer=%llu keeps it in place"},
    {MessageId::kFirstLineUnlike,
     "%s:%llu is %llu bytes, the lines after it %llu: if it is a header "
     "record, --header=%llu keeps it in place"},
    {MessageId::kLastLineUnlike,
     "%s:%llu is %llu bytes, the lines before it %llu: if it is a trailer "
     "record, --trailer=%llu keeps it in place"},
    // The words of the common system errors, which a Japanese run uses
    // in place of the system's own (strerror): those are rarely in Japanese.
    // An English run has the system's own.
    {MessageId::kErrorNoEntry, "No such file or directory"},
    {MessageId::kErrorAccess, "Permission denied"},
    {MessageId::kErrorIsDirectory, "Is a directory"},
    {MessageId::kErrorNotDirectory, "Not a directory"},
    {MessageId::kErrorNoMemory, "Cannot allocate memory"},
    {MessageId::kErrorNoSpace, "No space left on device"},
    {MessageId::kErrorIo, "Input/output error"},
    {MessageId::kErrorFileTooLarge, "File too large"},
    {MessageId::kErrorBrokenPipe, "Broken pipe"},
    {MessageId::kErrorReadOnly, "Read-only file system"},
    {MessageId::kErrorTooManyFiles, "Too many open files"},
    // PATH, then the two options that name it: --same, --different.
    {MessageId::kOneFileForTwoClasses,
     "%s: one file for two classes: %s and %s"},
    // PATH, then the option that names it.
    {MessageId::kClassFileIsStdout,
     "%s: the file of %s is where standard output goes"},
    // PATH, then the option that names it.
    {MessageId::kClassFileIsStderr,
     "%s: the file of %s is where standard error goes"},
};
