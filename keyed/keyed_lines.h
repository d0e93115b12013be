// The keyed-line library the three programs share: reading lines, cutting
// and ordering keys, checking input order, writing results, reporting
// trouble.
#pragma once

#include "byte_io.h"
#include "exit_status.h"
#include "help.h"
#include "keys.h"
#include "line_source.h"
#include "merge_command.h"
#include "merge_steps.h"
#include "messages.h"
#include "operands.h"
#include "order_check.h"
#include "output.h"
#include "platform.h"
#include "program.h"
