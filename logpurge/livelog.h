// The one writer into the live log. Every record the purge adds to the log the
// host writes (a late record of the old log, a record taken in from a file a
// stopped run left) goes through one handle that holds every other open of the
// log off (dos->holdWriters through a handle open for reading and writing), at the
// true end of the file, on a line of its own: after a line end when the log's last
// line is unfinished. So a host that writes a record in several calls, or seeks to
// the end and writes there, never has its record and the purge's run together or
// overwrite each other. Where no hold can be had, the writer does without: each
// record then goes at the end as the log stands at that moment, in one write that
// finds the end itself (dos->appendToFile), so it never writes over the host's.
#pragma once

#include <string_view>

#include "dos/dos.h"
#include "writers.h"

struct LiveLog {
    DosHandle handle;  // noHandle while the writer is not open
    bool held;         // every other open of the log is held off
    bool placed;       // held, and at the end after a finished line
    bool added;        // records added since the last commit
};

// Opens the log named `name` for adding records: waits, up to the bound, until no
// other program has it open, and holds every other open off from then on; where
// no hold can be had, goes on without. A program that keeps the log open for
// longer stops the run with 5, telling whenStillOpen; nothing has been added.
void openLiveLog(LiveLog& live, const char* name, const char* whenStillOpen);

// Takes the handle of a file that is held already, open for reading and writing,
// as the writer: the work file that is about to become the log.
void adoptHeldLog(LiveLog& live, DosHandle handle);

// Adds one record and CR LF at the end of the log.
void addRecord(LiveLog& live, const char* name, std::string_view record);

// Whether another program's open waits on the writer's hold (dos->holdWaitedOn).
bool holdWaitedOn(const LiveLog& live, const char* name);

// Lets the opens held off go on: the records added so far are put on the disk and
// the hold is let go; the handle stays open, to hold the log again later.
void letTheLogGo(LiveLog& live, const char* name);

// Holds every other open of the log off again if none is open now (held); where
// no hold can be had any more, the writer goes on without (unavailable).
WriterHold holdTheLogAgain(LiveLog& live, const char* name);

// The records are put on the disk, the hold is let go and the handle closed.
void closeLiveLog(LiveLog& live, const char* name);
