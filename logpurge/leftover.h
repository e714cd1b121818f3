// A work file found beside the log when a purge starts.
#pragma once

#include "text/boundedtext.h"
#include "text/textfile.h"

// Reads the log up to its next upload record, cut as the copy cuts lines (at a
// CR, to its first 255 characters, a Ctrl-Z ending the data); false when there is
// none left.
bool readNextUploadRecord(TextFile& log, Text255& record);

// True when the work file holds a line that the log's upload records lack: it is
// then no partial copy of the log but the only copy of a purged log, whose run
// ended between erasing the log and renaming the work file, with a new log begun
// since. A work file that is missing, or whose every line begins the log's next
// upload record, is a partial copy and false. Both files are closed afterwards.
bool workFileHoldsMore(TextFile& work, TextFile& log);
