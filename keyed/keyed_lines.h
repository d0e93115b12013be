// The keyed-line library both programs share: reading lines, cutting and
// ordering keys, checking input order, writing results, reporting trouble.
#pragma once

#include "help.h"
#include "keys.h"
#include "line_source.h"
#include "order_check.h"
#include "output.h"
#include "pairing.h"
#include "platform.h"
#include "report.h"
