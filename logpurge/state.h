// The state of one purge, and the states its files go through.
//
// The files lie in the log's directory, which is the current one for the whole
// run: TXT is the log (DOWNLOAD.TXT, or the file it is a symbolic link to), TVK
// the work file DOWNLOAD.TVK, TVO the old log's second name DOWNLOAD.TVO ("= TXT":
// another name of the log itself). Every step that another step relies on across
// a power cut is made durable first (data committed, the directory committed).
//
//   TXT            TVK             TVO       the step that leads to the next line
//   -------------  --------------  --------  -------------------------------------
//   log            -               -         create TVK, new and exclusive
//   log            empty           -         name the old log: TVO = TXT; commit
//                                            the directory
//   log            part of a copy  = TXT     copy to the end and commit TVK, until
//                                            a look finds nothing new or for three
//                                            rounds; hold the writers off, copy
//                                            the rest, commit TVK; check that TXT
//                                            is still the file copied, no shorter
//   log            whole copy      = TXT     replace TXT by TVK in one step; let
//                                            the old log's writers go; commit the
//                                            directory
//   purged         -               old log   add the old log's late records to TXT
//                                            through the one writer; commit TXT
//   purged + late  -               old log   remove TVO; commit the directory
//   purged + late  -               -         done
//
// While the old log's writers are held off only what must be done then is done:
// the copy of what came after the last round, its commit, and the replacement.
// The new log is held from before the replacement until its late records are in:
// the replacement is committed before anyone may write there.
//
// A stop before the replacement removes TVK and TVO (still = TXT): the log is as
// it was. A stop or kill after it leaves TVO for the next run. What a run finds
// at its start, once TVO and TVK are proven the purge's own (ownfiles), is
// resolved first, in this order, before the first line above:
//
//   TXT   TVK                             TVO          first step
//   ----  ------------------------------  -----------  -----------------------------
//   log   any                             = TXT        remove TVO
//   log   any                             other file   add the records TXT lacks
//                                                      (latelines); commit TXT;
//                                                      remove TVO; commit directory
//   -     any                             a file       TVO becomes TXT; commit dir.
//   -     a file                          -            TVK becomes TXT; commit dir.
//   log   every record also in TXT        -            remove TVK: a partial copy
//   log   records TXT lacks after ones    -            add those (latelines);
//         TXT has, or TXT has none                     commit TXT; remove TVK
//   log   no record in common, while      -            stop with 80: both are left
//         TXT has records of its own                   for the sysop to join, TVK
//                                                      being the older
//   -     -                               -            stop with 2
//
// The end of a TVK from its first line holding a NUL byte, or a last line
// without its line end, is an unfinished copy's (a file system that kept the
// length but not the data, a copy cut off), never a record.
#pragma once

#include "dos/dos.h"
#include "livelog.h"
#include "logcopy.h"
#include "text/textfile.h"

// The names of the purge's own files, plain names in the current directory.
inline constexpr const char* workName = "DOWNLOAD.TVK";
inline constexpr const char* oldName = "DOWNLOAD.TVO";

struct PurgeState {
    // The log's name in its directory (the current one): DOWNLOAD.TXT, or the name
    // of the file that DOWNLOAD.TXT is a symbolic link to.
    char logName[textNameCapacity + 1];
    TextFile log;     // the log copied; from the replacement on, the old log
    TextFile work;    // the work file
    TextFile oldLog;  // a TVO found at the start
    LogCopy copy;
    LiveLog live;     // the one writer of records into the live log
    DosHandle lock;   // the directory's purge lock, held to the end
    bool secondName;  // this run gave the log the second name TVO
};

extern PurgeState purge;
