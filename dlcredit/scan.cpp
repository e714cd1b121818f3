// The transfer log scan: download records of today by this caller mark their
// files; upload records of listed files name the uploader and set the credit.
// Every line takes effect as it is read, so the order of the records does not
// matter.
#include <cstring>

#include "logline.h"
#include "runtime/runtime.h"
#include "text/shared.h"
#include "state.h"

namespace {

Text255 logLine;

// The quick test before a search of the table: the name stands in one of the
// index strings (a substring of a longer listed name passes too). An index string
// that is full may have cut its last name short, so while one is full the test
// lets every name through to the search: it never turns a listed name away. An
// empty field names no file.
bool passesNameIndex(std::string_view fileName) {
    if (fileName.empty()) return false;
    for (const Text255& index : nameIndex) {
        if (index.length == Text255::capacity || occursIn(fileName, index.view())) return true;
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

// For the sysop, should the credit stop the run: the file and the two texts.
void noteCredit(const DownloadEntry& entry) {
    Text255 step = makeText<255>("credit for ");
    appendText(step, entry.fileName.view());
    appendText(step, ": points \"");
    appendText(step, entry.points.view());
    appendText(step, "\" times rate \"");
    appendText(step, creditRate().view());
    appendText(step, "\"");
    noteStep(step.view());
}

void examineDownloadRecord(std::string_view line) {
    // The date and the caller are substring tests: the host may pad or decorate
    // the fields, and JOHN matches a record of JOHNNY too.
    if (!isRecordOfType(line, 'D') || !occursInLine(todayKey.view(), line) || !occursInLine(callerName.view(), line)) return;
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
    if (entry.uploader == callerName.view()) {
        setText(entry.credit, "0");
        return;
    }
    noteCredit(entry);
    entry.credit = computeCredit(entry.points.view(), creditRate().view());
    clearStopNotes();
}

// The scan's quick look at each line: most lines of a long log can change nothing,
// and they are passed over before the record tests. A line is examined only when
// it is a download record holding today's key, or an upload record whose file-name
// field is the name of an entry; every line that could take effect is one of them.
// The table's names do not change during the scan, so they are gathered once.
class ScanFilter {
public:
    void gather() {
        todayKey_.set(todayKey.view());
        std::memset(slots_, 0, sizeof slots_);
        for (uint8_t number = 1; number <= downloadTableSize; ++number) {
            std::string_view name = downloadTable[number].fileName.view();
            if (name.empty()) continue;  // an empty field never passes the name index
            uint32_t at = hash(name);
            while (slots_[at] != 0) at = (at + 1) % slotCount;
            slots_[at] = number;
        }
    }

    bool mayTakeEffect(std::string_view line) const {
        if (line.size() < 2) return false;
        if (isRecordOfType(line, 'D')) return todayKey_.occursIn(line);
        if (isRecordOfType(line, 'U')) return namesAnEntry(cutLogLine(line).fileName);
        return false;
    }

private:
    static constexpr uint32_t slotCount = 128;  // more than twice the table, so searches stay short

    bool namesAnEntry(std::string_view fileName) const {
        if (fileName.empty() || fileName.size() > Text13::capacity) return false;
        for (uint32_t at = hash(fileName); slots_[at] != 0; at = (at + 1) % slotCount) {
            if (downloadTable[slots_[at]].fileName == fileName) return true;
        }
        return false;
    }

    // Names have at most 13 characters: their bytes in two words, mixed.
    static uint32_t hash(std::string_view name) {
        uint64_t low = 0;
        uint64_t high = 0;
        std::size_t n = name.size() < 8 ? name.size() : 8;
        std::memcpy(&low, name.data(), n);
        std::memcpy(&high, name.data() + n, name.size() - n);
        uint64_t mixed = (low ^ (high * 0x9E3779B97F4A7C15ull) ^ name.size()) * 0xFF51AFD7ED558CCDull;
        return static_cast<uint32_t>(mixed >> 57);
    }

    LineNeedle todayKey_;
    uint8_t slots_[slotCount];
};

ScanFilter scanFilter;

// How long a last line without a line end is waited for: the host may be halfway
// through writing it, or its one write may reach the disk in two pieces.
constexpr int lineEndWaits = 10;
constexpr uint16_t lineEndPause = 10;

// Reads the next log line as readLine does. When the data ends before the line's
// end (no CR, no LF and no Ctrl-Z), the log is looked at again a few times in a
// short while: what the host adds meanwhile belongs to the same line. A line that
// the log still ends without a line end is the log's last line.
void readLogLine() {
    constexpr uint8_t capacity = static_cast<uint8_t>(Text255::capacity);
    // Nearly every line is read in one statement; the steps below are for a line
    // that the data ends inside.
    if (readLineOrPart(transferLog, logLine.chars, logLine.length, capacity)) return;
    for (int waits = 0;;) {
        bool end = atEnd(transferLog);
        checkIoStatus();
        if (!end) {
            // The line's end, or the rest of a line longer than is kept: readLineEnd
            // takes them. Otherwise the log has grown since the field was read.
            if (isLineEnd(transferLog.bufferPtr[transferLog.bufferPos]) || logLine.length == capacity) break;
        } else {
            bool ctrlZWaiting = transferLog.bufferPos < transferLog.bufferEnd;
            if (ctrlZWaiting || waits == lineEndWaits) break;
            dos->pause(lineEndPause);
            ++waits;
        }
        uint8_t room = static_cast<uint8_t>(capacity - logLine.length);
        if (room > 0) logLine.length = static_cast<uint8_t>(logLine.length + readField(transferLog, logLine.chars + logLine.length, room));
        checkIoStatus();
    }
    readLineEnd(transferLog);
    checkIoStatus();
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
    describeFile(transferLog, "the transfer log");
    openRead(transferLog);
    checkIoStatus();
    scanFilter.gather();
    for (;;) {
        bool end = atEnd(transferLog);
        checkIoStatus();
        if (end) break;
        readLogLine();
        if (scanFilter.mayTakeEffect(logLine.view())) examineLogLine(logLine.view());
    }
    closeText(transferLog);
    checkIoStatus();
}
