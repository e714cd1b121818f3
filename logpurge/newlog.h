// The new log, held against every other open from just before the replacement
// until the records the host wrote into the old log at that moment are in it: so
// those records come before anything the host writes into the new log, in the
// order the host wrote them.
#pragma once

#include <string_view>

// Holds the closed work file, about to become the log, against every other open;
// where no such hold can be had, the purge goes on without it.
void holdTheNewLog();
bool newLogHeld();

// A late record, appended through the held handle (nobody else can open the new
// log meanwhile), or, where the new log is not held, in one write as the host
// appends its own.
void keepInHeldLog(std::string_view line);
void keepAsRecord(std::string_view line);

// The late records are put on the disk, then the new log is let go.
void letTheNewLogGo();
