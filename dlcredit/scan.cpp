// The transfer log scan: download records of today by this caller mark their
// files; upload records of listed files name the uploader and set the credit.
// Every line takes effect as it is read, so the order of the records does not
// matter.
#include "logline.h"
#include "runtime.h"
#include "shared.h"
#include "state.h"

namespace {

Text255 logLine;

// The quick test before a search of the table: the name stands in one of the
// index strings (a substring of a longer listed name passes too).
bool passesNameIndex(std::string_view fileName) {
    for (const Text255& index : nameIndex) {
        if (occursIn(fileName, index.view())) return true;
    }
    return false;
}

// The lowest-numbered entry of the table whose name equals fileName, or 0.
int32_t findEntry(std::string_view fileName) {
    for (entryNumber = 1; entryNumber <= downloadTableSize; ++entryNumber) {
        if (downloadTable[entryNumber].fileName == fileName) return entryNumber;
    }
    return 0;
}

void examineDownloadRecord(std::string_view line) {
    // The date and the caller are substring tests: the host may pad or decorate
    // the fields, and JOHN matches a record of JOHNNY too.
    if (!isRecordOfType(line, 'D') || !occursIn(todayKey.view(), line) || !occursIn(callerName.view(), line)) return;
    LogLinePieces pieces = cutLogLine(line);
    if (!passesNameIndex(pieces.fileName)) return;
    if (int32_t number = findEntry(pieces.fileName)) setText(downloadTable[number].downloadTag, pieces.tail);
}

void examineUploadRecord(std::string_view line) {
    if (!isRecordOfType(line, 'U')) return;
    LogLinePieces pieces = cutLogLine(line);
    if (!passesNameIndex(pieces.fileName)) return;
    std::string_view uploader = uploaderField(line);
    int32_t number = findEntry(pieces.fileName);
    if (number == 0) return;
    DownloadEntry& entry = downloadTable[number];
    setText(entry.uploader, uploader);
    // A caller never earns from downloading their own upload.
    if (entry.uploader == callerName.view()) setText(entry.credit, "0");
    else entry.credit = computeCredit(entry.points.view(), creditRate().view());
}

}  // namespace

void examineLogLine(std::string_view line) {
    examineDownloadRecord(line);
    examineUploadRecord(line);
}

void scanTransferLog() {
    Text255 path = logDirectory();
    appendText(path, "\\download.txt");
    assignShared(transferLog, path.view());
    openRead(transferLog);
    checkIoStatus();
    for (;;) {
        bool end = atEnd(transferLog);
        checkIoStatus();
        if (end) break;
        readLine(transferLog, logLine);
        examineLogLine(logLine.view());
    }
    closeText(transferLog);
    checkIoStatus();
}
