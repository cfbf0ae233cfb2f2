// The run record: its format (record_format.h), its writer (record_writer.h) and its reader
// (record_reader.h). Kept so that code that includes it still builds; include those instead.
#pragma once

#include "store/layout.h"
#include "store/record_format.h"
#include "store/record_reader.h"
#include "store/record_writer.h"
