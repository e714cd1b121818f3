// The files the purge works on, found before anything is read or written, and the
// checks that keep a link, a second hard link or a special file from aiming the
// purge at a file it must not touch.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "runtime/stopsite.h"
#include "text/textfile.h"

// The log the purge works on: DOWNLOAD.TXT, or the file it is a symbolic link to,
// so that the link keeps pointing at the purged log. The work file DOWNLOAD.TVK
// and the old log's second name DOWNLOAD.TVO lie in that file's directory.
extern char logName[textNameCapacity + 1];
extern char workName[textNameCapacity + 1];
extern char oldName[textNameCapacity + 1];

// Follows DOWNLOAD.TXT to the log and names the purge's files beside it. A link
// that another user than the target's owner made, and a log that is no regular
// file, stop the run with 5.
void findTheLog();

// The purge's own files are never links and never anything but regular files: a
// link planted at one of their names could make the purge read or write another
// file. Such an entry stops the run with 5 before anything is changed.
void refusePlantedEntries();

// A log with another hard link would be split from it by the replacement, and a
// read-only log may not be replaced: either stops the run with 5, untouched.
void refuseSharedLog();

// The purge's names, bound to the standard driver with their parts for the
// account of a stop.
void bindLog(TextFile& f);
void bindWork(TextFile& f);
void bindOldLog(TextFile& f);

// What the name leads to; a failure stops the run.
DosFileInfo infoOf(const char* name, const char* role);

// A service's failure on a file stops the run, told as the text layer tells its own.
STOP_SITE_TAKER void stopOnFile(uint16_t code, const char* action, const char* role, const char* name,
                const StopSite& site = StopSite::current());

// A stop whose code alone does not tell why: text, with %s for the name as given
// and %s for the path it leads to on this system.
[[noreturn]] STOP_SITE_TAKER void stopTelling(uint16_t code, const char* text, const char* name,
                              const StopSite& site = StopSite::current());
