// The global state of a dlcredit run.
#include "state.h"

DownloadEntry downloadTable[downloadTableSize + 1];
Text30 callerName;
Text255 todayKey;
int32_t entryCount;
int32_t entryNumber;
Text255 settings[5];

TextFile downloadList;
TextFile settingsFile;
TextFile transferLog;
TextFile resultFile;

void clearDownloadTable() {
    // The loop covers all 51 elements, so the unused index 0 is reset along with entries 1 to 50.
    for (DownloadEntry& entry : downloadTable) entry = DownloadEntry{};
}
