// Reading text: lines, fields, line ends, Ctrl-Z and whole numbers, on real files
// read through both drivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "text/shared.h"
#include "testsupport.h"
#include "text/textfile.h"

namespace {

// Each test runs once for each of the two drivers, with a temporary directory and a TextFile of
// its own. The status in ioStatus is global, so a test that provokes a failure clears it before
// the next check.
class TextRead : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        installSystemServices();
        ioStatus = 0;
        dir = makeTempDir();
    }
    // The refusal test ends with 105 still in ioStatus; cleared here, it cannot reach a later test
    // in the same process.
    void TearDown() override { ioStatus = 0; }

    // Opens a file holding bytes through the driver of the test's parameter.
    TextFile& openWith(const std::string& bytes) {
        // Path and file record are the same at each call, so a test that opens several texts must
        // close one before it opens the next.
        std::string path = dir + "/in.txt";
        writeFileBytes(path, bytes);
        if (GetParam()) assignShared(file, path);
        else assignText(file, path);
        openRead(file);
        EXPECT_EQ(ioStatus, 0);
        return file;
    }

    // Every line until the end, each read as a field of capacity then the line end.
    std::vector<std::string> lines(const std::string& bytes, uint8_t capacity) {
        TextFile& f = openWith(bytes);
        std::vector<std::string> result;
        // The end is tested before each read, so "AB\r\n" gives one line and no empty one after
        // it. The bound of 1000, well above the 257 lines of the longest case, turns a reader that
        // never reaches the end into a failed comparison instead of a hang.
        while (!atEnd(f) && result.size() < 1000) {
            char field[255];
            uint8_t n = readField(f, field, capacity);
            // This also drops what the field had no room for: with capacity 4, "ABCDEF\r\nXY"
            // gives "ABCD", and EF is skipped with the line end.
            readLineEnd(f);
            result.emplace_back(field, n);
        }
        EXPECT_EQ(ioStatus, 0);
        closeText(f);
        return result;
    }

    std::string dir;
    TextFile file{};
};

using Lines = std::vector<std::string>;

TEST_P(TextRead, LinesAndLineEnds) {
    struct Case {
        const char* name;
        std::string bytes;
        uint8_t capacity;
        Lines expected;
    };
    const std::string block127(127, 'a');
    // Lines of 255 characters and an LF: every LF falls on the last byte of a
    // 128-byte buffer, the 256th on the last byte of the 64 KiB read-ahead.
    const std::string line255(255, 'c');
    std::string fullLines;
    // 257 lines of 256 bytes make 65792 bytes, one line more than 64 KiB, so reading goes on after
    // the read-ahead has been used up.
    for (int i = 0; i < 257; ++i) fullLines += line255 + "\n";
    // After block127 a CR is byte 128 and its LF byte 129, so the pair is split between two
    // buffers yet must count as one line end. The literals are split after \x1A because the hex
    // escape would otherwise take in the C and D that follow. The text with a zero byte needs its
    // length, 7, given, or it would stop at that byte.
    const Case cases[] = {
        {"longer than the field", "ABCDEF\r\nXY", 4, {"ABCD", "XY"}},
        {"exactly the field", "ABCD\r\nEF", 4, {"ABCD", "EF"}},
        {"LF alone ends a line", "AB\nCD\nEF\n", 255, {"AB", "CD", "EF"}},
        {"LF-only lines cut by the field", "ABCDEF\nGH\n", 4, {"ABCD", "GH"}},
        {"CR CR LF is two line ends", "A\r\r\nB", 255, {"A", "", "B"}},
        {"LF CR is two line ends", "A\n\rB", 255, {"A", "", "B"}},
        {"LF LF is two line ends", "A\n\nB", 255, {"A", "", "B"}},
        {"CR alone ends a line", "A\rB\r", 255, {"A", "B"}},
        {"mixed line ends", "A\r\nB\nC\rD", 255, {"A", "B", "C", "D"}},
        {"CR ending a block, LF after the refill", block127 + "\r\nB", 255, {block127, "B"}},
        {"LF ending a block", block127 + "\nB", 255, {block127, "B"}},
        {"LF right after a full field, at every block end", fullLines, 255, Lines(257, line255)},
        {"LF at the read-ahead's last byte, in a long line", std::string(65535, 'x') + "\nB", 255,
         {std::string(255, 'x'), "B"}},
        {"Ctrl-Z in a line", std::string("AB\x1A" "CD\r\nEF"), 255, {"AB"}},
        {"Ctrl-Z between lines", std::string("AB\r\n\x1A" "CD"), 255, {"AB"}},
        {"empty file", "", 255, {}},
        {"last line without line end", "AB\r\nCD", 255, {"AB", "CD"}},
        {"tabs and zero bytes are kept", std::string("a\tb\0c\r\n", 7), 255, {std::string("a\tb\0c", 5)}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(c.bytes, c.capacity), c.expected) << c.name;
}

TEST_P(TextRead, ReadingPastTheEndGivesEmptyTextWithoutFailure) {
    TextFile& f = openWith("X");
    char field[255];
    EXPECT_EQ(readField(f, field, 255), 1);
    readLineEnd(f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(atEnd(f));
        EXPECT_EQ(readField(f, field, 255), 0);
        readLineEnd(f);
    }
    EXPECT_EQ(ioStatus, 0);
    closeText(f);
}

TEST_P(TextRead, NothingBehindACtrlZIsEverRead) {
    // The CR LF and CD behind the Ctrl-Z are bait: readLineEnd must stop at the mark and not step
    // over it to the next line.
    TextFile& f = openWith(std::string("AB\x1A\r\nCD\r\n"));
    char field[255];
    EXPECT_EQ(readField(f, field, 255), 2);
    readLineEnd(f);
    EXPECT_TRUE(atEnd(f));
    EXPECT_EQ(readField(f, field, 255), 0);
    readLineEnd(f);
    EXPECT_EQ(readWholeNumber(f), 0);
    EXPECT_TRUE(atEnd(f));
    EXPECT_EQ(ioStatus, 0);
    closeText(f);
}

TEST_P(TextRead, WholeNumbers) {
    struct Case {
        std::string bytes;
        int32_t value;
        uint16_t status;
    };
    // A number runs to the next blank, line end or Ctrl-Z, so "12apples" is refused while " 12
    // apples" gives 12. Hex digits fill a 32-bit pattern: $FFFFFFFF is -1, and $100000000 no
    // longer fits. After 32 zeros the 5 no longer counts, and the result is 0 without failure.
    // Text without a number also gives 0 and status 0.
    const Case cases[] = {
        {" 12 apples\r\n", 12, 0},
        {"12apples\r\n", 0, 106},
        {"12.5\r\n", 0, 106},
        {"1,000\r\n", 0, 106},
        {"+\r\n", 0, 106},
        {"$\r\n", 0, 106},
        {"-$\r\n", 0, 106},
        {"2147483648\r\n", 0, 106},
        {"2147483647\r\n", 2147483647, 0},
        {"-2147483648\r\n", -2147483647 - 1, 0},
        {"-2147483649\r\n", 0, 106},
        {"+7\r\n", 7, 0},
        {"$1f\r\n", 31, 0},
        {"-$10\r\n", -16, 0},
        {"$FFFFFFFF\r\n", -1, 0},
        {"$80000000\r\n", -2147483647 - 1, 0},
        {"$000000000FF\r\n", 255, 0},
        {"$100000000\r\n", 0, 106},
        {"\r\n\r\n  \t 7\r\n", 7, 0},
        {std::string(32, '0') + "5\r\n", 0, 0},
        {"", 0, 0},
        {"\r\n  \r\n", 0, 0},
        {std::string("\x1A" "5"), 0, 0},
        {std::string("5\x1A"), 5, 0},
    };
    for (const Case& c : cases) {
        // openWith expects a status of 0, so each case has to start with it cleared.
        ioStatus = 0;
        TextFile& f = openWith(c.bytes);
        EXPECT_EQ(readWholeNumber(f), c.value) << c.bytes;
        EXPECT_EQ(ioStatus, c.status) << c.bytes;
        ioStatus = 0;
        closeText(f);
    }
}

TEST_P(TextRead, TheLineEndAfterANumberSkipsTheRestOfItsLine) {
    TextFile& f = openWith("\r\n 7 apples\r\nNEXT\r\n" + std::string(32, '1') + "23\r\nLAST");
    EXPECT_EQ(readWholeNumber(f), 7);
    readLineEnd(f);
    char field[255];
    // The order in which the two arguments are evaluated does not matter: field is only an
    // address, and its characters are copied after readField has filled it.
    EXPECT_EQ(std::string(field, readField(f, field, 255)), "NEXT");
    readLineEnd(f);
    readWholeNumber(f);
    EXPECT_EQ(ioStatus, 106);  // 32 ones are out of range
    ioStatus = 0;
    // After the refused number this passes over the rest of its line, so the next field starts at
    // LAST.
    readLineEnd(f);
    EXPECT_EQ(std::string(field, readField(f, field, 255)), "LAST");
    closeText(f);
}

TEST_P(TextRead, OperationsOnAFileNotOpenForReadingAreRefused) {
    if (GetParam()) assignShared(file, dir + "/x");
    else assignText(file, dir + "/x");
    char field[4];
    EXPECT_EQ(readField(file, field, 4), 0);
    EXPECT_EQ(ioStatus, 104);
    ioStatus = 0;
    // A file that cannot be read counts as at its end, so a loop that runs until the end stops.
    EXPECT_TRUE(atEnd(file));
    EXPECT_EQ(ioStatus, 104);
    ioStatus = 0;
    closeText(file);
    EXPECT_EQ(ioStatus, 103);
    ioStatus = 0;
    writeText(file, "x");
    EXPECT_EQ(ioStatus, 105);
}

// The name ends each test's full name, as in BothDrivers/TextRead.WholeNumbers/Shared, and so may
// hold only letters, digits and underscores.
std::string driverName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "Shared" : "Standard"; }

INSTANTIATE_TEST_SUITE_P(BothDrivers, TextRead, ::testing::Values(false, true), driverName);

}  // namespace
