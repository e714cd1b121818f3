// The transfer log scan: download records of today by this caller mark their
// files; upload records of listed files name the uploader and set the credit.
// Every line takes effect as it is read, so the order of the records does not
// matter.
#include <cstring>

#include "logline.h"
#include "runtime/runtime.h"
#include "state.h"
#include "text/bytescan.h"
#include "text/linesahead.h"
#include "text/shared.h"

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
    if (entry.uploader == callerName.view()) setText(entry.credit, "0");
    else entry.credit = computeCredit(entry.points.view(), creditRate().view());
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

    // The same test for the lines of a block of bytes read ahead: today's key is
    // looked for in the whole block at once, and the next place it stands is kept,
    // so a line holds the key when that place lies inside it.
    void beginBlock(const LinesAhead& ahead) {
        block_ = ahead.bytes;
        blockLength_ = ahead.length;
        keyAt_ = findText(block_, blockLength_, 0, todayKey.view());
    }

    // line: at most 255 characters of a line taken from the block.
    bool mayTakeEffectInBlock(std::string_view line, uint32_t start) {
        if (line.size() < 2) return false;
        // Only the second character is looked at for most lines: neither letter.
        char second = line[1];
        if (second == 'D') return line[0] != 'D' && keyInLine(start, static_cast<uint32_t>(start + line.size()));
        if (second == 'U') return line[0] != 'U' && namesAnEntry(cutLogLine(line).fileName);
        return false;
    }

private:
    static constexpr uint32_t slotCount = 128;  // more than twice the table, so searches stay short

    // Bytes [start, end) of the block: the key stands there when the next place it
    // stands at or after start ends by end.
    bool keyInLine(uint32_t start, uint32_t end) {
        if (keyAt_ < start) keyAt_ = findText(block_, blockLength_, start, todayKey.view());
        return keyAt_ + todayKey.length <= end;
    }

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
    const uint8_t* block_ = nullptr;
    std::size_t blockLength_ = 0;
    std::size_t keyAt_ = 0;
};

ScanFilter scanFilter;
LinesAhead logAhead;

// The lines that lie whole in the log's read-ahead, each as the bytes themselves:
// nearly all of a long log. They are tested and examined exactly as lines read by
// readLogLine, cut to the same 255 characters.
void scanLinesAhead() {
    if (!beginLinesAhead(transferLog, logAhead)) return;
    scanFilter.beginBlock(logAhead);
    std::string_view line;
    while (nextLineAhead(logAhead, line)) {
        if (line.size() > Text255::capacity) line = line.substr(0, Text255::capacity);
        if (scanFilter.mayTakeEffectInBlock(line, placeAhead(logAhead, line))) examineLogLine(line);
    }
    endLinesAhead(transferLog, logAhead);
}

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
    openRead(transferLog);
    checkIoStatus();
    scanFilter.gather();
    for (;;) {
        scanLinesAhead();
        // The line the read-ahead does not hold whole, or every line where there
        // is none to look at.
        bool end = atEnd(transferLog);
        checkIoStatus();
        if (end) break;
        readLogLine();
        if (scanFilter.mayTakeEffect(logLine.view())) examineLogLine(logLine.view());
    }
    closeText(transferLog);
    checkIoStatus();
}
