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
    // PATH, then the two options that name it: --same, --different.
    {MessageId::kOneFileForTwoClasses,
     "%s: one file for two classes: %s and %s"},
    // PATH, then the option that names it.
    {MessageId::kClassFileIsStdout,
     "%s: the file of %s is where standard output goes"},
};
