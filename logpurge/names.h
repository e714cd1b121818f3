// The files the purge works on, found before anything is read or written: the log
// followed through its links to its directory, which becomes the current one for
// the whole run, and the checks that keep a link, a second hard link, a special
// file or a file that another user put there from aiming the purge at a file it
// must not touch.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "runtime/stopsite.h"
#include "text/textfile.h"

// Follows DOWNLOAD.TXT to the log and makes the log's directory the current one,
// reached afresh without following any link, so that nothing renamed or swapped on
// the way from then on can lead the run elsewhere: every name the purge uses is
// then a plain name in that directory. A link that another user than the target's
// owner made, a log that is no regular file, and a way that has become a link
// since it was followed, stop the run with 5.
void findTheLog();

// The purge's own files are never links and never anything but regular files: a
// link planted at one of their names could make the purge read or write another
// file. Such an entry stops the run with 5 before anything is changed.
void refusePlantedEntries();

// Whether the open file f (DOWNLOAD.TVO or DOWNLOAD.TVK) is the purge's own: the
// log itself (a second name of it that a run made), or a regular file of one name
// that belongs to the log's owner (with no log, the directory's) or to the user
// running the purge. Any other
// stops the run with 5, naming the file and its owner, before anything is read or
// changed. True when f is the log itself.
bool proveOwnFile(TextFile& f);

// A log with another hard link would be split from it by the replacement, and a
// read-only log may not be replaced: either stops the run with 5, untouched.
void refuseSharedLog();

// The purge's names, bound to the standard driver with their parts for the
// account of a stop, and opened never through a link.
void bindLog(TextFile& f);
void bindWork(TextFile& f);
void bindOldLog(TextFile& f);

// What the name, or the open handle, leads to; a failure stops the run.
DosFileInfo infoOf(const char* name, const char* role);
DosFileInfo infoOfOpen(const TextFile& f);

// A service's failure on a file stops the run, told as the text layer tells its own.
STOP_SITE_TAKER void stopOnFile(uint16_t code, const char* action, const char* role, const char* name,
                const StopSite& site = StopSite::current());

// A stop whose code alone does not tell why: text, with %s for the name as given
// and %s for the path it leads to on this system.
[[noreturn]] STOP_SITE_TAKER void stopTelling(uint16_t code, const char* text, const char* name,
                                              const StopSite& site = StopSite::current());
// The same with one %s, for the path of the log's directory.
[[noreturn]] STOP_SITE_TAKER void stopTelling(uint16_t code, const char* text,
                                              const StopSite& site = StopSite::current());
