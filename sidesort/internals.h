// What tests and fuzzers drive in-process beyond the program's entry
// (sort.h): the key prefix and the merge of sorted runs.
#pragma once

#include "line_keys.h"
#include "run_merge.h"
