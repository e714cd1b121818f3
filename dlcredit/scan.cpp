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

// setText for a text of at most four characters (a download tag): the bytes
// copied one by one, cheaper than a call for so few, and without a loop, which
// costs more than the copy for the two characters of most tags.
void setShortText(Text4& target, std::string_view value) {
    std::size_t length = value.size() < Text4::capacity ? value.size() : Text4::capacity;
    const char* from = value.data();
    switch (length) {
        case 4: target.chars[3] = from[3]; [[fallthrough]];
        case 3: target.chars[2] = from[2]; [[fallthrough]];
        case 2: target.chars[1] = from[1]; [[fallthrough]];
        case 1: target.chars[0] = from[0]; [[fallthrough]];
        default: break;
    }
    target.length = static_cast<uint8_t>(length);
}

// The lowest-numbered entry of the table whose name equals fileName, or 0. An
// empty field names no file, not even an entry the list left without a name.
int32_t findEntry(std::string_view fileName) {
    if (fileName.empty()) return 0;
    for (entryNumber = 1; entryNumber <= downloadTableSize; ++entryNumber) {
        if (downloadTable[entryNumber].fileName == fileName) return entryNumber;
    }
    return 0;
}

// Whether the n bytes at a and b are the same. The texts compared in the scan are
// names of a few dozen characters at most, compared at nearly every line of some
// logs: a word at a time, the last word overlapping, costs less than a call.
bool sameBytes(const char* a, const char* b, std::size_t n) {
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    auto word = [](const char* at) {
        uint64_t w;
        std::memcpy(&w, at, 8);
        return w;
    };
    for (std::size_t i = 0; i + 8 < n; i += 8) {
        if (word(a + i) != word(b + i)) return false;
    }
    return word(a + n - 8) == word(b + n - 8);
}

bool sameText(std::string_view a, std::string_view b) { return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size()); }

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

// The credit of an upload record of entry `number`: the uploader is set, then the
// credit computed, unless the uploader is the caller. It depends on the entry's
// points and the rate alone, which the scan does not change: the scan computes it
// once per entry (known), at the first record that needs it, where it may stop
// the run as before, and gives the same text to every record after.
struct KnownCredits {
    bool known[downloadTableSize + 1];
    Text4 credit[downloadTableSize + 1];
};

void creditUploader(int32_t number, std::string_view uploader, KnownCredits* known) {
    DownloadEntry& entry = downloadTable[number];
    setText(entry.uploader, uploader);
    // A caller never earns from downloading their own upload.
    if (sameText(entry.uploader.view(), callerName.view())) {
        setText(entry.credit, "0");
        return;
    }
    if (known != nullptr && known->known[number]) {
        entry.credit = known->credit[number];
        return;
    }
    noteCredit(entry);
    entry.credit = computeCredit(entry.points.view(), creditRate().view());
    clearStopNotes();
    if (known != nullptr) {
        known->known[number] = true;
        known->credit[number] = entry.credit;
    }
}

void examineUploadRecord(std::string_view line, KnownCredits* known) {
    if (!isRecordOfType(line, uploadRecord)) return;
    LogLinePieces pieces = cutLogLine(line);
    int32_t number = findEntry(pieces.fileName);
    if (number != 0) creditUploader(number, uploaderField(line), known);
}

// The scan's quick look at each line: most lines of a long log can change nothing,
// and they are passed over before the record tests. A line is examined only when
// it is a download record holding today's key, or an upload record whose file-name
// field is the name of an entry; every line that could take effect is one of them.
// The table's names do not change during the scan, so they are gathered once, and
// the entry a name belongs to is found from them as findEntry finds it.
class ScanFilter {
public:
    void gather() {
        todayKey_.set(todayKey.view());
        caller_.set(callerName.view());
        std::memset(slots_, 0, sizeof slots_);
        std::memset(seen_, 0, sizeof seen_);
        for (uint8_t number = 1; number <= downloadTableSize; ++number) {
            std::string_view name = downloadTable[number].fileName.view();
            if (name.empty()) continue;  // an empty field names no entry
            // Of two entries of one name, findEntry finds the lower-numbered.
            if (entryNamed(name) != 0) continue;
            NameWords words = wordsOf(name);
            uint64_t mixed = mix(words);
            seen_[mixed >> 58] |= uint64_t{1} << (mixed >> 52 & 63);
            uint32_t at = hash(words);
            while (slots_[at].size != 0) at = (at + 1) % slotCount;
            slots_[at] = Slot{words, static_cast<uint8_t>(name.size()), number};
        }
    }

    bool mayTakeEffect(std::string_view line) const {
        if (line.size() < 2) return false;
        if (isRecordOfType(line, downloadRecord)) return todayKey_.occursIn(line);
        if (isRecordOfType(line, uploadRecord)) return entryNamed(cutLogLine(line).fileName) != 0;
        return false;
    }

    // The entry whose name a file-name field is, as findEntry finds it; 0 for none.
    uint8_t entryNamed(std::string_view fileName) const {
        if (fileName.empty() || fileName.size() > Text13::capacity) return 0;
        NameWords words = wordsOf(fileName);
        // Nearly every name is turned away here, by one bit of the 4096 its mix
        // may select, of which at most fifty are set; only the few let through
        // are looked for in the slots.
        uint64_t mixed = mix(words);
        if ((seen_[mixed >> 58] >> (mixed >> 52 & 63) & 1) == 0) return 0;
        for (uint32_t at = hash(words); slots_[at].size != 0; at = (at + 1) % slotCount) {
            const Slot& slot = slots_[at];
            if (slot.size == fileName.size() && slot.words.low == words.low && slot.words.high == words.high)
                return slot.number;
        }
        return 0;
    }

    // The caller test of a download record of today.
    bool namesTheCaller(std::string_view line) const { return caller_.occursIn(line); }

private:
    // Ten times the table: nearly every name is in the slot its hash gives, so the
    // search's one step is foreseen even on a log of nothing but listed files (at
    // 128 slots, a second step came often enough to be mispredicted at a fifth of
    // such lines). A build whose data must fit in 64 KiB (the DOS programs) keeps
    // 128, still more than twice the table.
#if defined(UPLOADCREDIT_SMALL_DATA)
    static constexpr uint32_t slotBits = 7;
#else
    static constexpr uint32_t slotBits = 9;
#endif
    static constexpr uint32_t slotCount = uint32_t{1} << slotBits;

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
        uint8_t number;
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
    static uint32_t hash(const NameWords& w) { return static_cast<uint32_t>(mix(w) >> (64 - slotBits)); }

    LineNeedle todayKey_;
    LineNeedle caller_;
    Slot slots_[slotCount];
    uint64_t seen_[64];  // bit (mix >> 52) & 4095 of every name of the table
};

ScanFilter scanFilter;
KnownCredits knownCredits;
LinesAhead logAhead;

// A line examined by the scan: as examineLogLine, with the credits known.
void examineInScan(std::string_view line) {
    examineDownloadRecord(line);
    examineUploadRecord(line, &knownCredits);
}

// The fields of a line shorter than 64 bytes as cutLogLine and uploaderField cut
// it, found with one comma mask of its first 64 bytes. A line whose commas do not
// fall as in a record has an empty file-name field: it names no entry.
struct Window {
    const char* bytes;
    int end;        // the line's length
    uint64_t commas;  // below end
    int userEnd;    // the first comma from the fifth character on
    int nameStart;
    int nameEnd;
};

enum class WindowCut { named, noName, needsTheFullCut };

WindowCut cutInWindow(const LinesAhead& ahead, uint32_t start, const WindowMasks& m, Window& w) {
    if (m.lineEnds == 0) return WindowCut::needsTheFullCut;
    w.bytes = reinterpret_cast<const char*>(ahead.bytes + start);
    w.end = std::countr_zero(m.lineEnds);
    w.commas = m.matches & ((uint64_t{1} << w.end) - 1);
    uint64_t afterUser = w.commas & ~uint64_t{0xF};  // the first comma after the first 4 characters
    if (afterUser == 0) return WindowCut::noName;
    w.userEnd = std::countr_zero(afterUser);
    w.nameStart = w.userEnd + 1 + 17;
    if (w.nameStart >= w.end) return WindowCut::noName;
    uint64_t afterName = w.commas & (~uint64_t{0} << w.nameStart);
    if (afterName == 0) return WindowCut::noName;
    w.nameEnd = std::countr_zero(afterName);
    return WindowCut::named;
}

WindowCut cutInWindow(const LinesAhead& ahead, uint32_t start, Window& w) {
    if (ahead.length - start < 64) return WindowCut::needsTheFullCut;
    return cutInWindow(ahead, start, windowMasks(ahead.bytes + start, ','), w);
}

std::string_view fileNameOf(const Window& w) {
    return std::string_view(w.bytes + w.nameStart, static_cast<std::size_t>(w.nameEnd - w.nameStart));
}

std::string_view uploaderOf(const Window& w) {
    int length = w.userEnd - 4 < 30 ? w.userEnd - 4 : 30;
    return std::string_view(w.bytes + 4, static_cast<std::size_t>(length));
}

std::string_view tailOf(const Window& w) {
    int tailStart = w.nameEnd + 1 + 4 < w.end ? w.nameEnd + 1 + 4 : w.end;
    return std::string_view(w.bytes + tailStart, static_cast<std::size_t>(w.end - tailStart));
}

// creditUploader for an upload record cut in its window, where nearly every
// record of a listed file takes the credit already known: the uploader's bytes
// lie among the 64 shown from the line's start, so its whole capacity is copied
// at once, a fixed size, and its length set (its characters past the length are
// never read). Everything else goes through creditUploader.
void creditUploaderInWindow(uint8_t number, const Window& w) {
    static_assert(4 + Text30::capacity <= 64);
    DownloadEntry& entry = downloadTable[number];
    std::string_view uploader = uploaderOf(w);
    if (knownCredits.known[number] && !sameText(uploader, callerName.view())) {
        std::memcpy(entry.uploader.chars, uploader.data(), Text30::capacity);
        entry.uploader.length = static_cast<uint8_t>(uploader.size());
        entry.credit = knownCredits.credit[number];
        return;
    }
    creditUploader(number, uploader, &knownCredits);
}

// setShortText for the tail of a record cut in its window: when the four bytes
// from the tail's start lie among the 64 shown, as in nearly every record, they
// are copied at once, a fixed size (the tag's characters past its length are
// never read).
void setTagInWindow(Text4& tag, const Window& w) {
    std::string_view tail = tailOf(w);
    if (tail.data() + Text4::capacity > w.bytes + 64) {
        setShortText(tag, tail);
        return;
    }
    std::memcpy(tag.chars, tail.data(), Text4::capacity);
    tag.length = static_cast<uint8_t>(tail.size() < Text4::capacity ? tail.size() : Text4::capacity);
}

// An upload record that lies whole in the read-ahead.
void examineUploadAhead(uint32_t start) {
    Window w{};
    switch (cutInWindow(logAhead, start, w)) {
        case WindowCut::named:
            if (uint8_t number = scanFilter.entryNamed(fileNameOf(w))) creditUploaderInWindow(number, w);
            return;
        case WindowCut::noName: return;
        case WindowCut::needsTheFullCut: break;
    }
    std::string_view line = lineAhead(logAhead, start).substr(0, Text255::capacity);
    if (scanFilter.mayTakeEffect(line)) examineInScan(line);
}

// Where the line break that ends the line holding `at` lies: below wholeEnd, as
// every whole line's does.
uint32_t breakAfter(uint32_t at) {
    return at + static_cast<uint32_t>(untilLineBreak(logAhead.bytes + at, logAhead.wholeEnd - at));
}

// The start of the line after the one that ends at the break at lineEnd.
uint32_t lineAfterBreak(uint32_t lineEnd) {
    int length = lineEndLength(logAhead.bytes + lineEnd, logAhead.wholeEnd - lineEnd);
    return lineEnd + (length > 0 ? static_cast<uint32_t>(length) : 1);
}

// A place of today's key and the start of the line that holds it.
struct KeyLine {
    uint32_t at;
    uint32_t start;  // wholeEnd: no more
};

// The masks of the first 64 bytes of the last line nextKeyLine found, when it made
// them on the way (keyLineMasked). Kept beside the answer, one word each, rather
// than in it or as one struct: those are copied in wider moves than they were
// written with, which the processor cannot serve from the writes still on their
// way, and the scan of a log of today's lines then waits at every line.
bool keyLineMasked;
uint64_t keyLineEnds;
uint64_t keyLineCommas;

// The next line at or after `from` (a line start) that holds today's key within the
// 255 characters kept of it: only those can be download records of today. A line
// whose first place of the key lies further on is passed over, and so is a start
// more than 255 characters before the key, which is looked for only that far back.
KeyLine nextKeyLine(uint32_t from) {
    keyLineMasked = false;
    const uint32_t end = logAhead.wholeEnd;
    const uint32_t reach = Text255::capacity - todayKey.length + 1;
    for (;;) {
        uint32_t at = nextTextOnward(logAhead, from);
        if (at >= end) return KeyLine{end, end};
        // Where the key lies among the first 64 bytes from `from`, as in a log of
        // nothing but today's lines, the masks of those bytes tell whether a line
        // starts between, and are the masks the line's cut needs when none does.
        if (at - from < 64 && at - from <= reach && logAhead.length - from >= 64) {
            const WindowMasks m = windowMasks(logAhead.bytes + from, ',');
            keyLineEnds = m.lineEnds;
            keyLineCommas = m.matches;
            uint64_t before = m.lineEnds & ((uint64_t{1} << (at - from)) - 1);
            keyLineMasked = before == 0;
            return KeyLine{at, before == 0 ? from : from + static_cast<uint32_t>(64 - std::countl_zero(before))};
        }
        // The line starts at `from` at the latest, itself a line start.
        uint32_t back = at > reach ? at - reach : 0;
        if (back < from) back = from;
        std::size_t lineEnd = lastLineEnd(logAhead.bytes + back, at - back);
        if (lineEnd < at - back) return KeyLine{at, back + static_cast<uint32_t>(lineEnd) + 1};
        if (back == from) return KeyLine{at, from};
        from = lineAfterBreak(breakAfter(at + todayKey.length));
    }
}

// A line that holds today's key at keyAt, its first place in the line: a download
// record of today when the key lies within the 255 characters kept. Returns where
// the line's break lies.
uint32_t examineKeyLine(uint32_t start, uint32_t keyAt) {
    Window w{};
    WindowCut cut = keyLineMasked ? cutInWindow(logAhead, start, WindowMasks{keyLineEnds, keyLineCommas}, w) : cutInWindow(logAhead, start, w);
    uint32_t lineEnd = cut != WindowCut::needsTheFullCut ? start + static_cast<uint32_t>(w.end) : breakAfter(keyAt + todayKey.length);
    uint32_t kept = lineEnd - start < Text255::capacity ? lineEnd - start : static_cast<uint32_t>(Text255::capacity);
    std::string_view line(reinterpret_cast<const char*>(logAhead.bytes + start), kept);
    if (!isRecordOfType(line, downloadRecord) || keyAt - start + todayKey.length > line.size()) return lineEnd;
    // Where a host writes the caller's name, after the record's first four
    // characters, it is found at once; elsewhere it is looked for in the whole line.
    std::string_view caller = callerName.view();
    bool callerFirst = !caller.empty() && line.size() >= 4 + caller.size() &&
                       sameBytes(line.data() + 4, caller.data(), caller.size());
    if (!callerFirst && !scanFilter.namesTheCaller(line)) return lineEnd;
    switch (cut) {
        case WindowCut::named:
            if (uint8_t number = scanFilter.entryNamed(fileNameOf(w))) setTagInWindow(downloadTable[number].downloadTag, w);
            break;
        case WindowCut::noName: break;
        case WindowCut::needsTheFullCut: {
            LogLinePieces pieces = cutLogLine(line);
            if (uint8_t number = scanFilter.entryNamed(pieces.fileName)) setShortText(downloadTable[number].downloadTag, pieces.tail);
            break;
        }
    }
    return lineEnd;
}

// The lines that lie whole in the log's read-ahead: nearly all of a long log. Only
// two kinds of line can take effect, and only those are visited: upload records,
// whose starts the pass over the block marks, and lines holding today's key, whose
// places the same pass lists. Each is tested and examined exactly as a line read
// by readLogLine, cut to the same 255 characters; each kind in the order of the
// log (the two kinds change different fields).
void scanLinesAhead() {
    if (!beginLinesAhead(transferLog, logAhead, uploadRecord, todayKey.view())) return;
    const uint32_t end = logAhead.wholeEnd;
    MarkCursor uploads = firstMarks(logAhead);
    uint32_t upload = nextMarkedLine(logAhead, uploads);
    KeyLine key = nextKeyLine(0);
    while (upload < end || key.start < end) {
        if (upload < key.start) {
            examineUploadAhead(upload);
            upload = nextMarkedLine(logAhead, uploads);
            continue;
        }
        // A line that holds the key: an upload record is examined as one.
        uint32_t lineEnd;
        if (key.start == upload) {
            examineUploadAhead(upload);
            upload = nextMarkedLine(logAhead, uploads);
            lineEnd = breakAfter(key.at + todayKey.length);
        } else {
            lineEnd = examineKeyLine(key.start, key.at);
        }
        key = nextKeyLine(lineAfterBreak(lineEnd));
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
    examineUploadRecord(line, nullptr);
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
    knownCredits = KnownCredits{};
    for (;;) {
        scanLinesAhead();
        // The line the read-ahead does not hold whole, or every line where there
        // is none to look at.
        bool end = atEnd(transferLog);
        checkIoStatus();
        if (end) break;
        readLogLine();
        if (scanFilter.mayTakeEffect(logLine.view())) examineInScan(logLine.view());
    }
    closeText(transferLog);
    checkIoStatus();
}
