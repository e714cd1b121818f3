// The records a host writes into the log just replaced. Writers that opened the
// log before the replacement (or waited on the hold across it) write into the
// old file, which the purge keeps reachable under a second name until every such
// record is in the new log.
#pragma once

#include <string_view>

#include "text/textfile.h"

// Appends one kept line and CR LF to the end of the file `name` in one write, as
// the host writes a record: the host's own writes of other records go before or
// after it, never into it.
void appendRecordTo(const char* name, std::string_view line);

// For a second name left by a run that ended between the replacement and the end
// of its take-in: once no writer has the old log open, appends to the log each of
// its upload records that the log lacks. The log begins with the old log's upload
// records up to the copy's end, and holds those taken in since in their order
// among the host's own; so each old record is looked for after the one before,
// and the first that the log lacks, and all after it, are appended.
void takeInOldLog(TextFile& oldLog, TextFile& log, const char* logPath);
