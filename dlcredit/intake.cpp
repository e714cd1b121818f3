// The download list: today's date key, the caller, and the listed files with
// their point values, read into the table.
#include "runtime/runtime.h"
#include "text/shared.h"
#include "state.h"

// Month and day in two digits at least, the year with all its digits: 07-03-1996.
void buildTodayKey() {
    DosDate date = dos->getDate();
    auto appendPadded = [](Text255& key, uint16_t value) {
        Text255 digits = formatWhole(value, 255);
        if (digits.length == 1) appendText(key, "0");
        appendText(key, digits.view());
    };
    todayKey = Text255{};
    appendPadded(todayKey, date.month);
    appendText(todayKey, "-");
    appendPadded(todayKey, date.day);
    appendText(todayKey, "-");
    appendText(todayKey, formatWhole(date.year, 255).view());
}

void readDownloadList() {
    buildTodayKey();
    assignShared(downloadList, "dlinfo.tvk");
    describeFile(downloadList, "the download list");
    openRead(downloadList);
    checkIoStatus();
    readLine(downloadList, callerName);
    readNumberLine(downloadList, entryCount);
    // The table holds 50 files; a longer list is refused before any entry is read,
    // and stays in place for the sysop.
    if (entryCount > downloadTableSize) {
        Text255 account = makeText<255>("the download list dlinfo.tvk lists ");
        appendText(account, formatWhole(entryCount, 255).view());
        appendText(account, " files, more than the 50 it may hold; it is left as it is");
        noteStopText(account.view());
        runTimeStop(stopRangeCheck);
    }
    for (entryNumber = 1; entryNumber <= entryCount; ++entryNumber) {
        DownloadEntry& entry = downloadTable[entryNumber];
        readLine(downloadList, entry.fileName);
        readLine(downloadList, entry.points);
        setText(entry.uploader, "has vanished!");
        setText(entry.downloadTag, "0");
        setText(entry.credit, "0");
    }
    closeText(downloadList);
    checkIoStatus();
}

void eraseDownloadList() {
    eraseFile(downloadList);
    checkIoStatus();
}

void makeTheErasureDurable() {
    uint16_t code = dos->commitDirectory(downloadList.name);
    if (code == 0) return;
    // The result is in place and stays: the list is gone already.
    noteStep("the download list dlinfo.tvk is erased and the complete credit result tarvek.$$$ is in place, but "
             "the erasure could not be made durable");
    runTimeStop(code);
}
