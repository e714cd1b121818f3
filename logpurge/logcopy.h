// Copying the kept lines of a log that the host may still be appending to. The
// log is read up to its present end as often as it grows; a line that the end of
// the data cuts off stays open, because the host may be halfway through writing
// it, and is finished by the bytes that follow it later.
#pragma once

#include <string_view>

#include "text/textfile.h"
#include "values/boundedtext.h"

struct LogCopy {
    Text255 line;       // the open line: its first 255 characters read so far
    bool lfMayFollow;   // the last line ended with a CR at the end of the data
    bool dataEnded;     // a Ctrl-Z was met: nothing from it on is data, ever
    // Set once the log has been replaced: where kept lines go instead of the work
    // file (the new log, for the records the old one got late).
    void (*keep)(std::string_view line);
};

// Reads the log up to its present end (or a Ctrl-Z) and writes each finished line
// that passes the keep test to the work file (or to copy.keep), as its first 255
// characters and CR LF.
void copyToPresentEnd(LogCopy& copy, TextFile& log, TextFile& work);

// True when part of a line has been read and its end has not.
bool hasOpenLine(const LogCopy& copy);

// Takes the open line as the log's last line, one without a line end.
void finishOpenLine(LogCopy& copy, TextFile& work);
