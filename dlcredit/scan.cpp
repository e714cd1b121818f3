// The transfer log scan: download records of today by this caller mark their
// files; upload records of listed files name the uploader and set the credit.
// Every line takes effect as it is read, so the order of the records does not
// matter.
#include <bit>
#include <cstring>

#include "logline.h"
#include "runtime/runtime.h"
#include "state.h"
#include "text/bytescan.h"
#include "text/linesahead.h"
#include "text/shared.h"

namespace {

constexpr std::string_view logName = "\\download.txt";

Text255 logLine;

// The lowest-numbered entry of the table whose name equals fileName, or 0. An
// empty field names no file, not even an entry the list left without a name.
int32_t findEntry(std::string_view fileName) {
    if (fileName.empty()) return 0;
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
    if (!isRecordOfType(line, downloadRecord) || !occursInLine(todayKey.view(), line) || !occursInLine(callerName.view(), line)) return;
    LogLinePieces pieces = cutLogLine(line);
    if (int32_t number = findEntry(pieces.fileName)) setText(downloadTable[number].downloadTag, pieces.tail);
}

void examineUploadRecord(std::string_view line) {
    if (!isRecordOfType(line, uploadRecord)) return;
    LogLinePieces pieces = cutLogLine(line);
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
        std::memset(seen_, 0, sizeof seen_);
        for (uint8_t number = 1; number <= downloadTableSize; ++number) {
            std::string_view name = downloadTable[number].fileName.view();
            if (name.empty()) continue;  // an empty field names no entry
            NameWords words = wordsOf(name);
            uint64_t mixed = mix(words);
            seen_[mixed >> 58] |= uint64_t{1} << (mixed >> 52 & 63);
            uint32_t at = hash(words);
            while (slots_[at].size != 0) at = (at + 1) % slotCount;
            slots_[at] = Slot{words, static_cast<uint8_t>(name.size())};
        }
    }

    bool mayTakeEffect(std::string_view line) const {
        if (line.size() < 2) return false;
        if (isRecordOfType(line, downloadRecord)) return todayKey_.occursIn(line);
        if (isRecordOfType(line, uploadRecord)) return namesAnEntry(cutLogLine(line).fileName);
        return false;
    }

    // The test of an upload record: its file-name field is the name of an entry.
    bool namesAnEntry(std::string_view fileName) const {
        if (fileName.empty() || fileName.size() > Text13::capacity) return false;
        NameWords words = wordsOf(fileName);
        // Nearly every name is turned away here, by one bit of the 4096 its mix
        // may select, of which at most fifty are set; only the few let through
        // are looked for in the slots.
        uint64_t mixed = mix(words);
        if ((seen_[mixed >> 58] >> (mixed >> 52 & 63) & 1) == 0) return false;
        for (uint32_t at = hash(words); slots_[at].size != 0; at = (at + 1) % slotCount) {
            const Slot& slot = slots_[at];
            if (slot.size == fileName.size() && slot.words.low == words.low && slot.words.high == words.high) return true;
        }
        return false;
    }

private:
    static constexpr uint32_t slotCount = 128;  // more than twice the table, so searches stay short

    // Names have at most 13 characters, so two words hold one whole: its first and
    // last eight bytes (which overlap), or a shorter name's bytes in the first.
    // With the length, equal words are equal names.
    struct NameWords {
        uint64_t low;
        uint64_t high;
    };
    struct Slot {
        NameWords words;
        uint8_t size;  // 0: a free slot
    };

    static NameWords wordsOf(std::string_view name) {
        NameWords w{0, 0};
        if (name.size() >= 8) {
            std::memcpy(&w.low, name.data(), 8);
            std::memcpy(&w.high, name.data() + name.size() - 8, 8);
        } else {
            for (std::size_t i = 0; i < name.size(); ++i) w.low |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * i);
        }
        return w;
    }

    static uint64_t mix(const NameWords& w) { return (w.low ^ (w.high * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull; }
    static uint32_t hash(const NameWords& w) { return static_cast<uint32_t>(mix(w) >> 57); }

    LineNeedle todayKey_;
    Slot slots_[slotCount];
    uint64_t seen_[64];  // bit (mix >> 52) & 4095 of every name of the table
};

ScanFilter scanFilter;
LinesAhead logAhead;

// The file-name field of an upload record, as cutLogLine cuts it, found with one
// comma mask of the line's first 64 bytes; false when the line needs the full cut
// (it is longer, or its commas do not fall as in a record).
bool fileNameInWindow(const LinesAhead& ahead, uint32_t start, std::string_view& fileName) {
    if (ahead.length - start < 64) return false;
    WindowMasks m = windowMasks(ahead.bytes + start, ',');
    if (m.breaks == 0) return false;
    int end = std::countr_zero(m.breaks);
    uint64_t commas = m.matches & ((uint64_t{1} << end) - 1);
    uint64_t afterUser = commas & ~uint64_t{0xF};  // the first comma after the first 4 characters
    if (afterUser == 0) return false;
    int nameStart = std::countr_zero(afterUser) + 1 + 17;
    if (nameStart >= end) return false;
    uint64_t afterName = commas & (~uint64_t{0} << nameStart);
    if (afterName == 0) return false;
    const char* bytes = reinterpret_cast<const char*>(ahead.bytes + start);
    fileName = std::string_view(bytes + nameStart, static_cast<std::size_t>(std::countr_zero(afterName) - nameStart));
    return true;
}

// The lines that lie whole in the log's read-ahead: nearly all of a long log. Only
// two kinds of line can pass the quick look, and only those are visited: upload
// records, whose starts the pass over the block marks, and lines holding today's
// key, whose possible places the same pass marks. Each is tested and
// examined exactly as a line read by readLogLine, cut to the same 255 characters,
// and in the order of the log.
void scanLinesAhead() {
    if (!beginLinesAhead(transferLog, logAhead, uploadRecord, todayKey.view())) return;
    const uint32_t end = logAhead.wholeEnd;
    uint32_t upload = nextMarkedLine(logAhead, 0);
    uint32_t keyAt = nextTextAhead(logAhead, 0);
    uint32_t keyLine = keyAt < end ? lineHolding(logAhead, keyAt) : end;
    while (upload < end || keyLine < end) {
        uint32_t start = upload < keyLine ? upload : keyLine;
        if (start != keyLine) {
            // An upload record: most are told apart by their file-name field alone.
            std::string_view fileName;
            if (fileNameInWindow(logAhead, start, fileName) && !scanFilter.namesAnEntry(fileName)) {
                upload = nextMarkedLine(logAhead, start + 1);
                continue;
            }
        }
        std::string_view whole = lineAhead(logAhead, start);
        std::string_view line = whole.substr(0, Text255::capacity);
        if (scanFilter.mayTakeEffect(line)) examineLogLine(line);
        uint32_t after = lineAfter(logAhead, whole);
        if (upload == start) upload = nextMarkedLine(logAhead, after);
        if (keyLine == start) {
            keyAt = nextTextAhead(logAhead, after);
            keyLine = keyAt < end ? lineHolding(logAhead, keyAt) : end;
        }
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

int longestLogDirectory() { return sharedNameCapacity - static_cast<int>(logName.size()); }

void noteLogDirectoryTooLong() {
    Text255 account = makeText<255>("the log directory on line 1 of the settings file ");
    appendText(account, settingsFile.name);
    appendText(account, " has ");
    appendText(account, formatWhole(logDirectory().length, 255).view());
    appendText(account, logDirectory().length == Text255::capacity ? " characters or more" : " characters");
    appendText(account, ", more than the ");
    appendText(account, formatWhole(longestLogDirectory(), 255).view());
    appendText(account, " it may have; it is never cut, since a cut name could open another file");
    noteStopText(account.view());
}

void scanTransferLog() {
    Text255 path = logDirectory();
    appendText(path, logName);
    assignShared(transferLog, path.view());
    describeFile(transferLog, "the transfer log");
    openRead(transferLog);
    if (ioStatus != 0 && transferLog.nameTooLong) noteLogDirectoryTooLong();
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
