// Taking in the records of a file that a stopped run left beside the log: the old
// log under its second name (records the host wrote into it late), or a work file
// that holds records the log lacks (a power cut undid the log's last writes, or
// the log's replacement, after the work file was on the disk). Such a file and
// the log begin alike: the log holds the file's records up to some point, in
// their order, among records of its own. So each of the file's records is looked
// for in the log after the one before; the first that the log lacks and all after
// it are added to the log, through the one writer, once.
#pragma once

#include "text/textfile.h"
#include "values/boundedtext.h"

// Reads the log up to its next upload record, cut as the copy cuts lines (by the
// line rules, to its first 255 characters); false when there is none left.
bool readNextUploadRecord(TextFile& log, Text255& record);

// How the file's records stand against the log's.
enum class TakeIn {
    nothingLacking,  // every record of the file is in the log
    lacking,         // the log lacks some, which have been added
    nothingInCommon  // the log lacks the file's first record and has records of its own: left as it is
};

// Compares the open file `from` with the log and adds what the log lacks. A
// work file is one the purge wrote: each of its lines ended with CR LF, so a last
// line without a line end, and everything from a line with a NUL byte on, are an
// unfinished copy's and no records; a copied line may be a first part of its
// record (a line the host had not finished, taken as it stood). With
// stopWhenNothingInCommon, a file whose first record the log lacks while the log
// has records is left as it is (nothingInCommon); otherwise it is added whole.
// `from` stays open; the log is opened, read and closed.
TakeIn takeInRecords(TextFile& from, bool fromWorkFile, TextFile& log);
