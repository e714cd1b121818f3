// The global state of one dlcredit run: the table of listed files, the caller,
// the date key and the settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "numbers/shortreal.h"
#include "text/textfile.h"
#include "values/boundedtext.h"

struct DownloadEntry {
    Text13 fileName;
    Text30 uploader;
    Text4 points;
    Text4 downloadTag;
    Text4 credit;
};

inline constexpr int downloadTableSize = 50;

// Entries are numbered 1 to 50; index 0 is unused.
extern DownloadEntry downloadTable[downloadTableSize + 1];

extern Text30 callerName;
extern Text255 todayKey;
extern int32_t entryCount;
extern int32_t entryNumber;  // the loop counter over the table, shared by all steps
extern Text255 settings[5];

// The four files, all bound to the shared-access driver.
extern TextFile downloadList;
extern TextFile settingsFile;
extern TextFile transferLog;
extern TextFile resultFile;

// Settings lines by their use.
inline const Text255& logDirectory() { return settings[0]; }
inline const Text255& creditRate() { return settings[4]; }

// The steps of the run.
void clearDownloadTable();
void removeOlderResult();
void buildTodayKey();
void readDownloadList();
void readSettings();
void scanTransferLog();
void writeCreditResult();
void eraseDownloadList();
// The list's erasure is on the disk: a power cut after the host has applied the
// result cannot bring the list back to be credited twice.
void makeTheErasureDurable();
void keepCreditResult();

// One line of the transfer log takes effect.
void examineLogLine(std::string_view line);

// The longest directories the paths built from them take (the shared-access
// driver's names have at most 64 characters), and the sysop's account of one that
// is longer.
int longestSettingsDirectory();
int longestLogDirectory();
void noteSettingsDirectoryTooLong(int length);
void noteLogDirectoryTooLong();

// dlcredit --check SETTINGS-DIRECTORY: reads what a run reads, changes nothing,
// and lists what a run would take as 0 or pass over; ends with 0 when there is
// nothing, 1 otherwise.
[[noreturn]] void checkSettings();
