// Reading a block at a time gives what reading byte by byte gives: lines read as
// one statement, field and line end in turn, and the transfer log scan that passes
// over lines before examining them, checked on many seeded inputs whose line
// ends, Ctrl-Zs and field limits fall at every place of the 128-byte buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logline.h"
#include "text/bytescan.h"
#include "runtime/runtime.h"
#include "text/shared.h"
#include "state.h"
#include "testsupport.h"
#include "text/textfile.h"

namespace {

using Lines = std::vector<std::string>;

// The reading rules, one byte at a time: a field of at most capacity characters
// ends at CR, LF or Ctrl-Z; the line end skips to the next CR or LF, and takes an
// LF right after a CR; a Ctrl-Z ends the data.
Lines linesByTheRules(const std::string& bytes, std::size_t capacity) {
    Lines lines;
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    auto ends = [&](char b) { return b == '\r' || b == '\n' || b == '\x1a'; };
    while (pos < n && bytes[pos] != '\x1a') {
        std::string field;
        while (pos < n && field.size() < capacity && !ends(bytes[pos])) field += bytes[pos++];
        while (pos < n && bytes[pos] != '\x1a') {
            char b = bytes[pos++];
            if (b == '\n') break;
            if (b != '\r') continue;
            if (pos < n && bytes[pos] == '\n') ++pos;
            break;
        }
        lines.push_back(field);
    }
    return lines;
}

// Inputs of a few hundred bytes, mostly ordinary characters, with CRs, LFs and the
// odd Ctrl-Z, so that every kind of byte lands at every place of a block.
std::string randomText(std::mt19937& random) {
    std::uniform_int_distribution<int> length(0, 700);
    std::uniform_int_distribution<int> kind(0, 99);
    std::string bytes(static_cast<std::size_t>(length(random)), 'a');
    for (char& b : bytes) {
        int k = kind(random);
        b = k < 6 ? '\r' : k < 9 ? '\n' : k < 10 && kind(random) < 20 ? '\x1a' : static_cast<char>('a' + k % 26);
    }
    return bytes;
}

class TextScan : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        resetServiceLog();
        installTestServices();
        ioStatus = 0;
        path = makeTempDir() + "/in.txt";
    }
    void TearDown() override {
        ioStatus = 0;
        installSystemServices();
    }

    void open(const std::string& bytes) {
        writeFileBytes(path, bytes);
        if (GetParam()) assignShared(file, path);
        else assignText(file, path);
        openRead(file);
        ASSERT_EQ(ioStatus, 0);
    }

    // Every line until the end, as readLine reads them, or as readField and
    // readLineEnd read them in turn; reads counts the fills it took.
    Lines readAll(const std::string& bytes, uint8_t capacity, bool asStatement, int& reads) {
        open(bytes);
        int before = serviceLog().readCount;
        Lines lines;
        char field[255];
        while (!atEnd(file) && lines.size() < 1000) {
            uint8_t n = 0;
            if (asStatement) {
                readLineInto(file, field, n, capacity, std::source_location::current());
            } else {
                n = readField(file, field, capacity);
                readLineEnd(file);
            }
            lines.emplace_back(field, n);
        }
        reads = serviceLog().readCount - before;
        EXPECT_EQ(ioStatus, 0);
        closeText(file);
        return lines;
    }

    std::string path;
    TextFile file{};
};

TEST_P(TextScan, LinesReadABlockAtATimeFollowTheRules) {
    const std::string block127(127, 'b');
    const std::string block126(126, 'b');
    // The places the fast paths care about: a break at the last byte of a block or
    // of a sixteen-byte run, a field full just at its CR, lines across blocks.
    std::vector<std::string> inputs = {
        block127 + "\r\nB\r\n",
        block127 + "\rB",
        block126 + "\r\nB",
        block126 + "\r\r\n",
        std::string(15, 'c') + "\x1a" + std::string(40, 'd') + "\r\n",
        std::string(16, 'c') + "\x1a\r\n",
        std::string(17, 'c') + "\r" + std::string(30, 'd') + "\x1a",
        std::string(31, 'c') + "\x1a",
        std::string(255, 'e') + "\r\n" + std::string(256, 'f') + "\r\nG",
        std::string(300, 'g') + "\x1a" + "\r\n",
        std::string(128, 'h'),
        std::string(128, 'h') + "\r",
        block127 + "\nB\n",
        block126 + "\n\r\nB",
        std::string(255, 'e') + "\n" + std::string(256, 'f') + "\nG",
        "A\n\rB\r\n\nC",
    };
    std::mt19937 random(20240607);
    for (int i = 0; i < 300; ++i) inputs.push_back(randomText(random));

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (int capacity : {1, 15, 16, 17, 127, 128, 255}) {
            int statementReads = 0;
            int stepReads = 0;
            Lines expected = linesByTheRules(inputs[i], static_cast<std::size_t>(capacity));
            auto n = static_cast<uint8_t>(capacity);
            EXPECT_EQ(readAll(inputs[i], n, true, statementReads), expected) << "input " << i << ", capacity " << capacity;
            EXPECT_EQ(readAll(inputs[i], n, false, stepReads), expected) << "input " << i << ", capacity " << capacity;
            EXPECT_EQ(statementReads, stepReads) << "input " << i << ": the statement fills the buffer as the steps do";
        }
    }
}

std::string driverName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "Shared" : "Standard"; }

INSTANTIATE_TEST_SUITE_P(BothDrivers, TextScan, ::testing::Values(false, true), driverName);

// The search for a line break takes its first 64 bytes sixteen at a time and a
// long stretch after them by the widest path; each path, at lengths around every
// width and threshold, finds the first CR, LF or Ctrl-Z wherever it stands, in a
// buffer of exactly the length given (so that a load past it is a sanitizer's
// error), and a second break after it changes nothing.
TEST(LineBreakSearch, EveryPathFindsTheFirstBreakWhereverItStands) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (std::size_t n : {127, 128, 129, 255, 256, 257, 300, 319, 320, 321, 383, 384, 1023, 1024, 1025, 4095, 4096, 65535, 65536})
        lengths.push_back(n);
    for (ScanPaths paths : {ScanPaths::best, ScanPaths::upToAvx2, ScanPaths::upToSse2, ScanPaths::portable}) {
        setScanPaths(paths);
        for (std::size_t n : lengths) {
            std::vector<std::size_t> places;
            for (std::size_t k = 0; k <= n; k += n > 400 ? 61 : 1) places.push_back(k);
            if (n > 0) places.push_back(n - 1);
            for (std::size_t k : places) {
                for (uint8_t brk : {uint8_t('\r'), uint8_t('\n'), ctrlZ}) {
                    std::vector<uint8_t> bytes(n, 'x');
                    if (k < n) bytes[k] = brk;
                    if (k + 5 < n) bytes[k + 5] = '\n';
                    std::size_t expected = k < n ? k : n;
                    ASSERT_EQ(untilLineBreak(bytes.data(), n), expected)
                        << "length " << n << ", break " << int{brk} << " at " << k << ", paths " << static_cast<int>(paths);
                    if (k == n) break;
                }
            }
        }
    }
    setScanPaths(ScanPaths::best);
}

TEST(LineNeedle, FindsWhatASubstringSearchFinds) {
    // A small alphabet makes partial and overlapping matches common; lengths run
    // past several sixteen-byte blocks and past 64 places, so every tail is met.
    std::mt19937 random(7031996);
    std::uniform_int_distribution<int> letter(0, 3);
    auto text = [&](int length) {
        std::string s;
        for (int i = 0; i < length; ++i) s += "12-6"[letter(random)];
        return s;
    };
    for (int lineLength = 0; lineLength <= 150; ++lineLength) {
        for (int needleLength : {0, 1, 2, 3, 5, 10, 11, 17, 30}) {
            for (int round = 0; round < 6; ++round) {
                std::string line = text(lineLength);
                std::string needle = text(needleLength);
                // Planted at the very end, and somewhere else.
                if (round < 2 && needleLength > 0 && needleLength <= lineLength) {
                    auto room = static_cast<unsigned>(lineLength - needleLength);
                    std::size_t at = round == 0 ? room : random() % (room + 1);
                    line.replace(at, needle.size(), needle);
                }
                bool expected = !needle.empty() && line.find(needle) != std::string::npos;
                EXPECT_EQ(occursInLine(needle, line), expected) << "\"" << needle << "\" in \"" << line << "\"";
            }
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

// A table with duplicates, a name that is a substring of another, and twenty
// names of 13 characters, more than a text of 255 characters holds.
void listFiles() {
    clearDownloadTable();
    setText(callerName, "JOHN");
    setText(todayKey, "07-03-1996");
    settings[4] = makeText<255>("50");
    std::vector<std::string> names = {"GAME.ZIP", "TOOL.ZIP", "GAME.ZIP", "ME.ZIP"};
    for (int i = 5; i <= 20; ++i) names.push_back("FILE" + std::to_string(10 + i) + "123.ZIP");
    names.push_back("LATE.ZIP");
    entryCount = static_cast<int32_t>(names.size());
    for (int i = 1; i <= entryCount; ++i) {
        DownloadEntry& e = downloadTable[i];
        setText(e.fileName, names[static_cast<std::size_t>(i - 1)]);
        setText(e.points, std::to_string(i * 3));
        setText(e.uploader, "has vanished!");
        setText(e.downloadTag, "0");
        setText(e.credit, "0");
    }
}

std::vector<EntryState> tableState() {
    std::vector<EntryState> state;
    for (int i = 1; i <= downloadTableSize; ++i) {
        const DownloadEntry& e = downloadTable[i];
        state.push_back({std::string(e.uploader.view()), std::string(e.downloadTag.view()), std::string(e.credit.view())});
    }
    return state;
}

TEST(TransferLogScan, PassingOverLinesChangesNothingThatExaminingThemWould) {
    installSystemServices();
    const char* prefixes[] = {"xDx,", "DDx,", "xUx,", "UUx,", "xux,", "xDU,", "x", ""};
    const char* callers[] = {"JOHN", "JOHNNY", "MARY", "PETE", ""};
    const char* dates[] = {"07-03-1996", "07-02-1996", "7-3-1996", "07-03-19"};
    const char* names[] = {"GAME.ZIP", "TOOL.ZIP", "ME.ZIP", "A.ZIP", "FILE19123.ZIP", "FILE30123.ZIP",
                           "LATE.ZIP", "GAME.ZIPX", "", "07-03-1996"};
    const char* tails[] = {"OK", "0", "", "ABCDEFG", "07-03-1996 JOHN"};
    std::mt19937 random(19960703);
    auto pick = [&](const auto& options) { return std::string(options[random() % std::size(options)]); };
    std::string dir = makeTempDir();
    for (int round = 0; round < 40; ++round) {
        std::string log;
        Lines lines;
        for (int i = 0; i < 60; ++i) {
            std::string line = pick(prefixes) + pick(callers) + "," + pick(dates) + ",10:15," + pick(names) + ",abc," +
                               pick(tails);
            if (random() % 8 == 0) line.erase(random() % line.size(), 1 + random() % 6);  // a damaged record
            lines.push_back(line.substr(0, 255));
            log += line + "\r\n";
        }
        listFiles();
        for (const std::string& line : lines) examineLogLine(line);
        std::vector<EntryState> examined = tableState();

        writeFileBytes(dir + "/DOWNLOAD.TXT", log);
        listFiles();
        settings[0] = makeText<255>(dir);
        scanTransferLog();
        EXPECT_EQ(tableState(), examined) << "round " << round;
    }
}

}  // namespace
