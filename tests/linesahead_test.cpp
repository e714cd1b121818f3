// Lines taken straight from the read-ahead give exactly what the 128-byte
// statements give: the lines themselves, the purge's result byte for byte and the
// scan's effect on the table, on generated logs with every kind of line end, long
// lines, Ctrl-Zs, a last line without a line end, and line ends at every place
// around the end of the first 64 KiB block. Each kernel path is compared too.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "logpurge.h"
#include "runtime/runtime.h"
#include "state.h"
#include "testsupport.h"
#include "text/bytescan.h"
#include "text/linesahead.h"
#include "text/shared.h"
#include "text/textfile.h"

namespace {

using Lines = std::vector<std::string>;

constexpr std::size_t blockEnd = 64 * 1024;  // the service layer's first read ends here

// The system's table without the look at the read-ahead: every byte through
// readFile, the 128-byte path. Pauses are skipped in both tables, so the waits
// for a last line cost nothing.
DosServices slowTable;
DosServices fastTable;
int linesTaken = 0;  // bytes taken through the look, so a test knows the fast path ran

DosError countingLook(DosHandle handle, int32_t advance, DosReadAhead* view) {
    if (advance > 0) linesTaken += advance;
    return systemServices().readAhead(handle, advance, view);
}

void makeTables() {
    slowTable = systemServices();
    slowTable.readAhead = nullptr;
    slowTable.pause = [](uint16_t) {};
    fastTable = systemServices();
    fastTable.readAhead = countingLook;
    fastTable.pause = [](uint16_t) {};
}

const char* const lineEnds[] = {"\r", "\n", "\r\n", "\n\r"};

// Every whole line shown in turn, from `place` on: false after the last.
bool nextWholeLine(const LinesAhead& ahead, uint32_t& place, std::string_view& line) {
    if (place >= ahead.wholeEnd) return false;
    line = lineAhead(ahead, place);
    place = lineAfter(ahead, line);
    return true;
}

// Where two results first differ, for a readable failure.
template <typename T>
std::string firstDifference(const T& got, const T& expected) {
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
    if (i == got.size() && i == expected.size()) return "";
    return "first difference at " + std::to_string(i) + " of " + std::to_string(got.size()) + " against " +
           std::to_string(expected.size());
}

// A record the scan or the purge may act on, a damaged one, an empty line or a
// long line of any bytes but line ends.
std::string randomLine(std::mt19937& random) {
    static const char* const types[] = {"xUx,", "xDx,", "UUx,", "DDx,", "xux,", "U", ""};
    static const char* const callers[] = {"JOHN", "JOHNNY", "MARY", "A,B"};
    static const char* const dates[] = {"07-03-1996", "07-02-1996", "07-03-19", "7-03-1996"};
    static const char* const names[] = {"GAME.ZIP", "TOOL.ZIP", "ME.ZIP", "LATE.ZIP", "OTHER.ZIP", ""};
    auto pick = [&](const auto& options) { return std::string(options[random() % std::size(options)]); };
    switch (random() % 10) {
        case 0: return "";
        case 1: {
            std::string line(random() % 701, 'x');
            for (char& c : line) c = static_cast<char>(' ' + random() % 90);
            if (line.size() > 1 && random() % 2) line[1] = 'U';
            return line;
        }
        default: {
            std::string line = pick(types) + pick(callers) + "," + pick(dates) + ",10:15," + pick(names) + ",N01," +
                               pick(dates) + " " + pick(callers);
            if (random() % 6 == 0) line.erase(random() % line.size(), 1 + random() % 8);
            return line;
        }
    }
}

std::string randomLineEnd(std::mt19937& random) { return lineEnds[random() % std::size(lineEnds)]; }

constexpr int sweepCases = 48 * 4;

// Case c of a sweep: random lines, then a line whose end falls at a place that
// moves with c across the first block's end (a few dozen places before it to a
// few after), each place with each kind of line end; then more lines; now and
// then a Ctrl-Z or a last line without a line end.
std::string generatedLog(int c, std::mt19937& random) {
    std::size_t lineEndAt = blockEnd - 40 + static_cast<std::size_t>(c % 48);
    std::string log;
    while (log.size() + 800 < lineEndAt) log += randomLine(random) + randomLineEnd(random);
    std::string pad(lineEndAt - log.size() - 5, 'p');
    log += "xUx,";
    log += pad.substr(0, pad.size());
    log += "Q";
    log += lineEnds[(c / 48) % std::size(lineEnds)];
    std::size_t end = blockEnd + 2000 + random() % 30000;
    while (log.size() < end) log += randomLine(random) + randomLineEnd(random);
    if (random() % 4 == 0) log += randomLine(random);  // the last line without a line end
    if (random() % 8 == 0) log.insert(random() % log.size(), 1, '\x1a');
    if (random() % 16 == 0) log.insert(lineEndAt - 2 + random() % 5, 1, '\x1a');
    return log;
}

// Lines longer than the service layer's block, which no look holds whole: passed
// over in the read-ahead beyond their first 255 characters. Among short lines,
// records whose tails run on for 60 to 200 KB, any bytes that long, each with any
// line end; now and then a Ctrl-Z inside one, or one as the last line without a
// line end.
constexpr int longLineCases = 12;

std::string longLineLog(std::mt19937& random) {
    auto padding = [&random] {
        std::string pad(60000 + random() % 140000, 'x');
        for (char& c : pad) c = static_cast<char>(' ' + random() % 90);
        return pad;
    };
    static const char* const heads[] = {"xUx,MARY,07-03-1996,10:15,GAME.ZIP,N01,", "xDx,JOHN,07-03-1996,10:15,TOOL.ZIP,N01,LONG",
                                        "xDx,JOHN,07-03-1996,10:15,GAME.ZIP,N01,", ""};
    std::string log;
    while (log.size() < 400000) {
        if (random() % 3 == 0) log += heads[random() % std::size(heads)] + padding();
        else log += randomLine(random);
        log += randomLineEnd(random);
    }
    if (random() % 3 == 0) log += heads[random() % 2] + padding();  // the last line without a line end
    if (random() % 4 == 0) log.insert(log.size() / 2 + random() % (log.size() / 2), 1, '\x1a');
    return log;
}

// Case c of the sweep, then of the long lines.
constexpr int allCases = sweepCases + longLineCases;
std::string caseLog(int c, std::mt19937& random) { return c < sweepCases ? generatedLog(c, random) : longLineLog(random); }

class LinesAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeTables();
        ioStatus = 0;
        dir = makeTempDir();
    }
    void TearDown() override {
        setScanPaths(ScanPaths::best);
        installSystemServices();
        ioStatus = 0;
    }

    // Every line of the file cut to 255 characters: with the fast table, the whole
    // lines of each look in turn, each checked against the marks, then one
    // statement for the line the look cannot take.
    Lines readLines(const std::string& bytes, bool fast) {
        writeFileBytes(dir + "/in.txt", bytes);
        dos = fast ? &fastTable : &slowTable;
        TextFile file{};
        assignShared(file, dir + "/in.txt");
        openRead(file);
        EXPECT_EQ(ioStatus, 0);
        Lines lines;
        Text255 line;
        static LinesAhead ahead;
        while (!atEnd(file)) {
            // What an earlier look left must not matter: every mark, list entry
            // and place read is one this look wrote. (Ones in every byte make any
            // entry not written name a word inside the block.)
            std::memset(static_cast<void*>(&ahead), 0x01, sizeof ahead);
            if (beginLinesAhead(file, ahead, 'U', "07-03-1996")) {
                checkMarks(ahead);
                if (HasFatalFailure()) return lines;
                std::string_view taken;
                for (uint32_t place = 0; nextWholeLine(ahead, place, taken);) lines.emplace_back(taken.substr(0, 255));
                endLinesAhead(file, ahead);
                if (atEnd(file)) break;
            }
            readLine(file, line);
            lines.emplace_back(line.view());
        }
        EXPECT_EQ(ioStatus, 0);
        closeText(file);
        return lines;
    }

    // The marked lines are exactly the upload records, the marked places exactly
    // where the key stands.
    static void checkMarks(const LinesAhead& ahead) {
        std::string_view key = "07-03-1996";
        std::string_view line;
        uint32_t marked = nextMarkedLine(ahead, 0);
        MarkCursor cursor = firstMarks(ahead);
        ASSERT_EQ(nextMarkedLine(ahead, cursor), marked);
        for (uint32_t place = 0; nextWholeLine(ahead, place, line);) {
            uint32_t start = placeOf(ahead, line);
            bool upload = isRecordOfType(line, uploadRecord);
            ASSERT_EQ(marked == start, upload) << "line at " << start;
            if (upload) {
                marked = nextMarkedLine(ahead, start + 1);
                ASSERT_EQ(nextMarkedLine(ahead, cursor), marked) << "the cursor, after the line at " << start;
            }
        }
        ASSERT_EQ(marked, ahead.wholeEnd);
        ASSERT_EQ(nextMarkedLine(ahead, cursor), ahead.wholeEnd);
        std::string_view bytes(reinterpret_cast<const char*>(ahead.bytes), ahead.wholeEnd);
        uint32_t at = nextTextAhead(ahead, 0);
        for (std::size_t found = bytes.find(key); found != std::string_view::npos; found = bytes.find(key, found + 1)) {
            ASSERT_EQ(at, found);
            at = nextTextAhead(ahead, at + 1);
        }
        ASSERT_EQ(at, ahead.wholeEnd);
        // The scan's way through the same places: asked for in increasing order,
        // from just past each answer.
        static LinesAhead onward;
        onward = ahead;
        for (uint32_t from = 0;;) {
            uint32_t expected = nextTextAhead(ahead, from);
            ASSERT_EQ(nextTextOnward(onward, from), expected) << "the places asked for from " << from;
            if (expected == ahead.wholeEnd) break;
            from = expected + 1;
        }
    }

    static uint32_t placeOf(const LinesAhead& ahead, std::string_view line) {
        return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(line.data()) - ahead.bytes);
    }

    std::string dir;
};

TEST_F(LinesAheadTest, LinesAreThoseTheStatementsRead) {
    std::mt19937 random(20261222);
    for (ScanPaths paths : {ScanPaths::best, ScanPaths::upToAvx2, ScanPaths::upToSse2, ScanPaths::portable}) {
        setScanPaths(paths);
        linesTaken = 0;
        for (int c = 0; c < allCases; ++c) {
            std::string log = caseLog(c, random);
            Lines expected = readLines(log, false);
            Lines got = readLines(log, true);
            ASSERT_EQ(firstDifference(got, expected), "") << "case " << c << ", paths " << static_cast<int>(paths);
        }
        EXPECT_GT(linesTaken, sweepCases * 60000) << "most bytes are taken through the look";
    }
}

TEST_F(LinesAheadTest, PurgeWritesTheSameBytes) {
    std::mt19937 random(19960703);
    static bool fast = false;
    for (int c = 0; c < allCases; ++c) {
        std::string log = caseLog(c, random);
        std::string result[2];
        for (int pass = 0; pass < 2; ++pass) {
            writeFileBytes(dir + "/DOWNLOAD.TXT", log);
            fast = pass == 1;
            ChildResult child = runInChild(
                [] {
                    dos = fast ? &fastTable : &slowTable;
                    static char name[] = "logpurge";
                    char* argv[] = {name, nullptr};
                    runLogpurge(1, argv);
                },
                dir);
            ASSERT_EQ(child.exitCode, 0) << "case " << c << ": " << child.output;
            result[pass] = readFileBytes(dir + "/DOWNLOAD.TXT");
        }
        ASSERT_EQ(firstDifference(result[1], result[0]), "") << "case " << c;
    }
}

// A Ctrl-Z inside a word that a vector path marks ends the data there: the upload
// records before it in that word are still marked and listed, on every path.
TEST_F(LinesAheadTest, RecordsBeforeACtrlZInAMarkedWordAreMarked) {
    for (ScanPaths paths : {ScanPaths::best, ScanPaths::upToAvx2, ScanPaths::upToSse2, ScanPaths::portable}) {
        setScanPaths(paths);
        for (std::size_t z : {64, 65, 74, 100, 126, 127, 128, 129, 150, 191, 192, 255, 256, 300}) {
            std::string log;
            while (log.size() < 1000) log += "xUx,JOHN\r\n";
            log.insert(z, 1, '\x1a');
            Lines expected = readLines(log, false);
            Lines got = readLines(log, true);
            ASSERT_FALSE(HasFatalFailure()) << "Ctrl-Z at " << z << ", paths " << static_cast<int>(paths);
            ASSERT_EQ(firstDifference(got, expected), "") << "Ctrl-Z at " << z << ", paths " << static_cast<int>(paths);
        }
    }
}

struct EntryState {
    std::string uploader, downloadTag, credit;
    bool operator==(const EntryState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const EntryState& e) {
    return os << "{" << e.uploader << ", " << e.downloadTag << ", " << e.credit << "}";
}

// A table of four files, one listed twice and one whose name ends another's.
void listFiles() {
    clearDownloadTable();
    setText(callerName, "JOHN");
    setText(todayKey, "07-03-1996");
    settings[4] = makeText<255>("50");
    const char* names[] = {"GAME.ZIP", "TOOL.ZIP", "GAME.ZIP", "ME.ZIP", "LATE.ZIP"};
    entryCount = static_cast<int32_t>(std::size(names));
    for (int i = 1; i <= entryCount; ++i) {
        DownloadEntry& e = downloadTable[i];
        setText(e.fileName, names[i - 1]);
        setText(e.points, std::to_string(i * 3));
        setText(e.uploader, "has vanished!");
        setText(e.downloadTag, "0");
        setText(e.credit, "0");
    }
}

std::vector<EntryState> scanned(const std::string& dir, std::string_view caller = "JOHN") {
    listFiles();
    setText(callerName, caller);
    settings[0] = makeText<255>(dir);
    scanTransferLog();
    std::vector<EntryState> state;
    for (int i = 1; i <= downloadTableSize; ++i) {
        const DownloadEntry& e = downloadTable[i];
        state.push_back({std::string(e.uploader.view()), std::string(e.downloadTag.view()), std::string(e.credit.view())});
    }
    return state;
}

TEST_F(LinesAheadTest, ScanHasTheSameEffect) {
    std::mt19937 random(20240607);
    for (ScanPaths paths : {ScanPaths::best, ScanPaths::upToAvx2, ScanPaths::portable}) {
        setScanPaths(paths);
        for (int c = 0; c < allCases; ++c) {
            std::string log = caseLog(c, random);
            // Today's downloads of listed files by the caller, here and there.
            for (int i = 0; i < 3; ++i) {
                std::size_t at = log.find('\n', random() % log.size());
                if (at != std::string::npos) log.insert(at + 1, "xDx,JOHN,07-03-1996,10:15,TOOL.ZIP,N01," + std::to_string(c + i) + "\r\n");
            }
            writeFileBytes(dir + "/DOWNLOAD.TXT", log);
            dos = &slowTable;
            std::vector<EntryState> expected = scanned(dir);
            dos = &fastTable;
            ASSERT_EQ(scanned(dir), expected) << "case " << c << ", paths " << static_cast<int>(paths);
        }
    }
}

// Uploaders longer than the 30 characters kept, the caller's own uploads among
// them, in records short enough to be cut in their window: the scan keeps the
// same 30 characters as the statements, also where it takes a credit already
// known, and tells the caller's own upload by them.
TEST_F(LinesAheadTest, LongUploadersAreCutAsTheStatementsCutThem) {
    const std::string caller = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";  // 30 characters
    const char* const files[] = {"ME.ZIP", "GAME.ZIP", "LATE.ZIP"};
    std::mt19937 random(7);
    for (ScanPaths paths : {ScanPaths::best, ScanPaths::portable}) {
        setScanPaths(paths);
        for (int c = 0; c < 8; ++c) {
            std::string log;
            while (log.size() < blockEnd + 4000) {
                std::string uploader;
                switch (random() % 4) {
                    case 0: uploader = caller; break;
                    case 1: uploader = caller + std::string(1 + random() % 8, 'Z'); break;
                    case 2: uploader = caller.substr(0, 20 + random() % 10); break;
                    default: uploader = std::string(25 + random() % 12, 'M'); break;
                }
                log += "xUx," + uploader + ",07-03-1996,10:15," + files[random() % std::size(files)] + ",N" +
                       randomLineEnd(random);
            }
            writeFileBytes(dir + "/DOWNLOAD.TXT", log);
            dos = &slowTable;
            std::vector<EntryState> expected = scanned(dir, caller);
            dos = &fastTable;
            linesTaken = 0;
            ASSERT_EQ(scanned(dir, caller), expected) << "case " << c << ", paths " << static_cast<int>(paths);
            EXPECT_GT(linesTaken, 0);
        }
    }
}

// A log of nearly nothing but today's downloads, as a host writes on a busy day:
// each line's start is found from the masks of the bytes after the last key line,
// so what comes between matters, and is varied: nothing, empty lines, short lines
// without the key, a line whose key lies past the 64 bytes, every line end. The
// tag of each line is its number, so a line the fast path missed or took twice
// changes the table.
TEST_F(LinesAheadTest, ScanOfTodaysLinesOneAfterAnotherHasTheSameEffect) {
    std::mt19937 random(20261224);
    const std::string between[] = {"", "", "", "x", "xDx,JOHN,07-02-1996", "U", std::string(70, 'y')};
    const std::string longBefore = "xDx," + std::string(60, 'J') + "JOHN,07-03-1996,10:15,GAME.ZIP,N01,long";
    const char* const files[] = {"GAME.ZIP", "TOOL.ZIP", "ME.ZIP", "LATE.ZIP", "NONE.ZIP"};
    for (ScanPaths paths : {ScanPaths::best, ScanPaths::upToAvx2, ScanPaths::upToSse2, ScanPaths::portable}) {
        setScanPaths(paths);
        for (int c = 0; c < 12; ++c) {
            std::string log;
            for (int line = 0; log.size() < blockEnd + 20000; ++line) {
                switch (random() % 8) {
                    case 0: log += between[random() % std::size(between)] + randomLineEnd(random); break;
                    case 1: log += longBefore + std::to_string(line) + randomLineEnd(random); break;
                    default: break;
                }
                log += std::string(random() % 5 == 0 ? "xDx,MARY JOHN," : "xDx,JOHN,") + "07-03-1996,10:15," +
                       files[random() % std::size(files)] + ",N01," + std::to_string(line) + randomLineEnd(random);
            }
            writeFileBytes(dir + "/DOWNLOAD.TXT", log);
            dos = &slowTable;
            std::vector<EntryState> expected = scanned(dir);
            dos = &fastTable;
            linesTaken = 0;
            ASSERT_EQ(scanned(dir), expected) << "case " << c << ", paths " << static_cast<int>(paths);
            EXPECT_GT(linesTaken, 0);
        }
    }
}

}  // namespace
