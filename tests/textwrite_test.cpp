// Writing text, appending, the shared-access driver's open paths and share bytes,
// and the name limits of both drivers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "runtime/runtime.h"
#include "text/shared.h"
#include "testsupport.h"
#include "text/textfile.h"

namespace {

// Runs the text routines through both drivers, the standard one and the shared-access one, with
// test services installed that record, and can fail, the calls made to the system. A test binds
// the one record to a path in a fresh temporary directory, opens it, writes or reads, closes it,
// and then compares the status, the service log and the bytes on disk. The status and the default
// open mode are globals shared with the runtime, so the fixture sets them before each test, and a
// test that provokes a failure clears the status before going on.
class TextWrite : public ::testing::Test {
protected:
    void SetUp() override {
        resetServiceLog();
        installTestServices();
        ioStatus = 0;
        // setShareMode changes this global and a test may leave it changed, so each test starts
        // again from 2.
        defaultOpenMode = 2;
        dir = makeTempDir();
    }
    void TearDown() override {
        installSystemServices();
        ioStatus = 0;
    }
    // The same record serves both drivers in turn, so a test closes what it opened before binding
    // again.
    void bind(bool shared, const std::string& name) {
        if (shared) assignShared(file, name);
        else assignText(file, name);
    }
    std::string dir;
    TextFile file{};
};

TEST_F(TextWrite, TextReachesTheFileInWholeBuffersAndAtTheClose) {
    for (bool shared : {false, true}) {
        std::string path = dir + (shared ? "/shared.txt" : "/standard.txt");
        bind(shared, path);
        openWrite(file);
        // Zeroed after the open, so that only the writes of writeText and closeText are counted.
        serviceLog().writeCount = 0;
        writeText(file, std::string(300, 'x'));
        closeText(file);
        ASSERT_EQ(ioStatus, 0);
        // 300 characters make two full buffers of 128 and a rest of 44, which waits in the buffer
        // until the close.
        ASSERT_EQ(serviceLog().writeCount, 3) << shared;
        EXPECT_EQ(serviceLog().writeSizes[0], 128);
        EXPECT_EQ(serviceLog().writeSizes[1], 128);
        EXPECT_EQ(serviceLog().writeSizes[2], 44);
        EXPECT_EQ(readFileBytes(path), std::string(300, 'x'));
    }
}

TEST_F(TextWrite, ClosingAnEmptyBufferStillHandsOverAWriteOfNoBytes) {
    for (bool shared : {false, true}) {
        std::string path = dir + "/empty.txt";
        // Written again in each round, so that each driver has old content to truncate.
        writeFileBytes(path, "old content");
        bind(shared, path);
        openWrite(file);
        serviceLog().writeCount = 0;
        closeText(file);
        ASSERT_EQ(ioStatus, 0);
        EXPECT_EQ(serviceLog().writeCount, 1);
        EXPECT_EQ(serviceLog().writeSizes[0], 0);
        EXPECT_TRUE(fileExists(path));
        EXPECT_EQ(readFileBytes(path), "");
    }
}

TEST_F(TextWrite, LinesEndWithCrLf) {
    bind(true, dir + "/lines.txt");
    openWrite(file);
    writeText(file, "one");
    writeLineEnd(file);
    writeLineEnd(file);
    writeText(file, "two");
    writeLineEnd(file);
    closeText(file);
    EXPECT_EQ(readFileBytes(dir + "/lines.txt"), "one\r\n\r\ntwo\r\n");
}

// Lines of every length up to past two buffers, one after another: each buffer
// goes to the file only when full, whether a line fills it, ends just before its
// end or runs over it.
TEST_F(TextWrite, LinesOfEveryLengthReachTheFileInWholeBuffers) {
    for (bool shared : {false, true}) {
        std::string path = dir + (shared ? "/shared-lines.txt" : "/standard-lines.txt");
        bind(shared, path);
        openWrite(file);
        serviceLog().writeCount = 0;
        std::string expected;
        for (std::size_t length = 0; length <= 300; ++length) {
            // The letter changes with the length, so a line lost, repeated or out of place shows
            // in the comparison.
            std::string line(length, static_cast<char>('a' + length % 26));
            writeLine(file, line);
            expected += line + "\r\n";
        }
        closeText(file);
        ASSERT_EQ(ioStatus, 0);
        EXPECT_EQ(readFileBytes(path), expected) << shared;
        // The lengths 0 to 300 add up to 45150 characters, and 301 line ends bring that to 45752
        // bytes: 357 full buffers and a last write of 56 at the close. The added 1 would hold for
        // an exact multiple of 128 too, since closing an empty buffer still writes once.
        ASSERT_EQ(serviceLog().writeCount, static_cast<int>(expected.size() / 128 + 1)) << shared;
        // The last write is left out because it is the partial one, and only the first 256 sizes
        // are compared.
        for (int i = 0; i + 1 < serviceLog().writeCount && i < 256; ++i) EXPECT_EQ(serviceLog().writeSizes[i], 128) << i;
    }
}

TEST_F(TextWrite, ARefusedOrShortWriteIsReported) {
    for (bool shared : {false, true}) {
        for (bool asShortWrite : {false, true}) {
            bind(shared, dir + "/full.txt");
            openWrite(file);
            ASSERT_EQ(ioStatus, 0);
            // Reset after the open, so that failure number 1 falls on the first write and not on a
            // call made by the open.
            resetServiceLog();
            serviceLog().failAt = 1;
            serviceLog().failCode = 162;
            serviceLog().failAsShortWrite = asShortWrite;
            // 200 characters overrun the 128-byte buffer, so the failing write happens here and
            // not at the close.
            writeText(file, std::string(200, 'x'));
            // A refused write passes on the service's own code, while a write that takes too few
            // bytes has no code and is reported as 101.
            EXPECT_EQ(ioStatus, asShortWrite ? 101 : 162) << shared;
            ioStatus = 0;
            // The fault is lifted before the close, which may still have buffered characters to
            // write.
            serviceLog().failAt = 0;
            closeText(file);
            ioStatus = 0;
        }
    }
}

TEST_F(TextWrite, ARefusedReadIsReported) {
    writeFileBytes(dir + "/in.txt", "abc\r\n");
    for (bool shared : {false, true}) {
        bind(shared, dir + "/in.txt");
        openRead(file);
        ASSERT_EQ(ioStatus, 0);
        resetServiceLog();
        serviceLog().failAt = 1;
        serviceLog().failCode = 162;
        // atEnd has to fill the buffer to answer, so the refused read happens here. It answers
        // true on failure, which lets a loop that reads until the end stop.
        EXPECT_TRUE(atEnd(file));
        EXPECT_EQ(ioStatus, 162) << shared;
        ioStatus = 0;
        serviceLog().failAt = 0;
        closeText(file);
    }
}

TEST_F(TextWrite, AppendingStartsAtTheFirstCtrlZOfTheLast128BytesAndCutsThere) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // The last 128 of these 200 bytes begin at 72, so the Ctrl-Z at 150 is found and the 49 bytes
    // after it are dropped.
    std::string z200 = std::string(150, 'a') + '\x1A' + std::string(49, 'b');
    // One byte longer than the window, which therefore begins at 1: a position found in it must
    // have that 1 added to give the cut at 127.
    std::string z129 = std::string(127, 'a') + '\x1A' + 'c';
    std::string z128 = std::string(127, 'a') + '\x1A';
    // Of 211 bytes the last 128 begin at 83, so the Ctrl-Z at 10 is not seen and the new text goes
    // after the last byte.
    std::string early = std::string(10, 'a') + '\x1A' + std::string(200, 'c');
    const Case cases[] = {
        {"empty file", "", "NEW\r\n"},
        {"no Ctrl-Z", "abc", "abcNEW\r\n"},
        {"Ctrl-Z at 150 of 200", z200, std::string(150, 'a') + "NEW\r\n"},
        {"Ctrl-Z at 127 of 129", z129, std::string(127, 'a') + "NEW\r\n"},
        {"128 bytes ending in Ctrl-Z", z128, std::string(127, 'a') + "NEW\r\n"},
        {"Ctrl-Z before the last 128 bytes", early, early + "NEW\r\n"},
    };
    for (bool shared : {false, true}) {
        for (const Case& c : cases) {
            std::string path = dir + "/append.txt";
            writeFileBytes(path, c.before);
            bind(shared, path);
            openAppend(file);
            ASSERT_EQ(ioStatus, 0) << c.name;
            EXPECT_EQ(file.mode, modeOutput);
            writeText(file, "NEW");
            writeLineEnd(file);
            closeText(file);
            ASSERT_EQ(ioStatus, 0) << c.name;
            EXPECT_EQ(readFileBytes(path), c.after) << c.name << (shared ? " shared" : " standard");
        }
    }
}

TEST_F(TextWrite, SharedAppendingToAMissingFileCreatesIt) {
    assignShared(file, dir + "/new.txt");
    openAppend(file);
    writeText(file, "x");
    closeText(file);
    ASSERT_EQ(ioStatus, 0);
    EXPECT_EQ(readFileBytes(dir + "/new.txt"), "x");
}

TEST_F(TextWrite, ShareBytesFollowTheDosVersion) {
    struct Case {
        uint8_t major;
        uint8_t code;
        uint8_t expected;
    };
    // Codes 0 and 1 (read denying write, write exclusive) have no name: the
    // programs never open with them.
    const Case cases[] = {
        {5, 0, 0x20}, {5, 1, 0x11}, {5, readWriteCompat, 0x02}, {5, readDenyNone, 0x40}, {5, writeDenyNone, 0x41},
        {2, 0, 0x00}, {2, 1, 0x01}, {2, readWriteCompat, 0x02}, {2, readDenyNone, 0x00}, {2, writeDenyNone, 0x01},
        {3, readDenyNone, 0x40},
    };
    serviceLog().fakeVersion = true;
    for (const Case& c : cases) {
        serviceLog().version = DosVersion{c.major, 0};
        // No case expects this value, so a call that left the mode alone would fail.
        defaultOpenMode = 0x77;
        setShareMode(c.code);
        // Below major version 3 the sharing bits are dropped and only the access bits stay: 0x41
        // becomes 0x01 and 0x20 becomes 0x00.
        EXPECT_EQ(defaultOpenMode, c.expected) << int(c.major) << " " << int(c.code);
    }
    defaultOpenMode = 0x11;
    // A code outside the table leaves the mode as it stands.
    setShareMode(5);
    EXPECT_EQ(defaultOpenMode, 0x11);
}

TEST_F(TextWrite, SharedReadingOpensDenyNoneAndLeavesTheDefaultModeAt2) {
    writeFileBytes(dir + "/in.txt", "x");
    serviceLog().fakeVersion = true;
    for (uint8_t major : {uint8_t{2}, uint8_t{5}}) {
        serviceLog().version = DosVersion{major, 0};
        assignShared(file, dir + "/in.txt");
        openRead(file);
        ASSERT_EQ(ioStatus, 0);
        EXPECT_EQ(serviceLog().lastOpenMode, major >= 3 ? 0x40 : 0x00);
        // Checked while the file is still open: the share mode must be gone from the global as
        // soon as the open is done, not only after the close.
        EXPECT_EQ(defaultOpenMode, 2);
        closeText(file);
        EXPECT_EQ(defaultOpenMode, 2);
    }
}

TEST_F(TextWrite, OpeningAMissingFileFailsWithTheSystemsCode) {
    for (bool shared : {false, true}) {
        bind(shared, dir + "/missing.txt");
        openRead(file);
        // A missing file gives 2 and a missing directory on the way to it gives 3.
        EXPECT_EQ(ioStatus, 2);
        EXPECT_EQ(file.mode, modeClosed);
        ioStatus = 0;
        bind(shared, dir + "/nodir/missing.txt");
        openRead(file);
        EXPECT_EQ(ioStatus, 3);
        ioStatus = 0;
    }
    if (true) {
        assignShared(file, dir + "/missing.txt");
        openRead(file);
        // The shared driver also leaves the system's code in lastDosError, apart from ioStatus.
        EXPECT_EQ(lastDosError, 2);
        ioStatus = 0;
    }
}

TEST_F(TextWrite, NamesLongerThanTheRecordHoldsAreRefusedNotCut) {
    // Paths relative to the test's directory, so their length is known exactly.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string name64 = std::string(60, 'n') + ".txt";
    std::string name65 = std::string(61, 'n') + ".txt";
    std::string name79 = std::string(75, 'n') + ".txt";
    std::string name80 = std::string(76, 'n') + ".txt";
    for (const std::string& name : {name64, name65, name79, name80}) writeFileBytes(dir + "/" + name, "x");
    struct Case {
        bool shared;
        // A reference, so the strings above must outlive the table.
        const std::string& name;
        uint16_t status;
    };
    // The shared driver takes names up to 64 characters and the standard one up to 79. All four
    // files exist, so a status of 3 comes from the length alone.
    const Case cases[] = {{true, name64, 0}, {true, name65, 3}, {false, name79, 0}, {false, name80, 3}};
    for (const Case& c : cases) {
        bind(c.shared, c.name);
        openRead(file);
        EXPECT_EQ(ioStatus, c.status) << c.name.size();
        if (ioStatus == 0) closeText(file);
        ioStatus = 0;
    }
    // The cut name of 64 characters exists, yet the longer one is not taken for it.
    bind(true, name64.substr(0, 60) + "X.txt");
    openRead(file);
    EXPECT_EQ(ioStatus, 3);
    ioStatus = 0;
}

TEST_F(TextWrite, EraseAndRenameByTheStoredName) {
    std::string a = dir + "/a.txt", b = dir + "/b.txt";
    writeFileBytes(a, "A");
    writeFileBytes(b, "B");
    assignText(file, a);
    renameFile(file, b);
    EXPECT_EQ(ioStatus, 5);  // a rename never replaces
    // A failed rename leaves the old name in the record, so the next rename still starts from the
    // first file.
    EXPECT_EQ(std::string(file.name), a);
    ioStatus = 0;
    renameFile(file, dir + "/c.txt");
    ASSERT_EQ(ioStatus, 0);
    EXPECT_EQ(std::string(file.name), dir + "/c.txt");
    EXPECT_EQ(readFileBytes(dir + "/c.txt"), "A");
    // The record took the new name with the successful rename, so this erases c.txt, and the
    // second erase below finds nothing and gives 2.
    eraseFile(file);
    ASSERT_EQ(ioStatus, 0);
    EXPECT_FALSE(fileExists(dir + "/c.txt"));
    eraseFile(file);
    EXPECT_EQ(ioStatus, 2);
    ioStatus = 0;
}

TEST_F(TextWrite, OpeningAnOpenFileClosesItFirstAndAnUnboundRecordIsRefused) {
    writeFileBytes(dir + "/in.txt", "AB\r\nCD\r\n");
    assignText(file, dir + "/in.txt");
    openRead(file);
    char field[8];
    readField(file, field, 8);
    // Opened again without a close, the file is read from its start: AB comes back, where carrying
    // on would give an empty field at the CR.
    openRead(file);
    EXPECT_EQ(std::string(field, readField(file, field, 8)), "AB");
    closeText(file);
    // A zeroed record was never given a name or a driver, and opening it gives 102 instead of a
    // code from the system.
    TextFile unbound{};
    openRead(unbound);
    EXPECT_EQ(ioStatus, 102);
    ioStatus = 0;
}

}  // namespace
