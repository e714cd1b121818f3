// The DOS table's read-ahead and write-behind (common/dos/dos16/dos16_handles.cpp),
// which holds nothing of DOS itself: here over raw calls on a file in memory. A
// long seeded run of mixed reads, writes, moves, looks and zero-byte writes is
// played against a plain model of the file and its position, and must agree with
// it after every step; so must what the raw file holds once everything is handed
// over.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "dos/dos16/dos16_handles.h"

namespace {

constexpr DosHandle diskHandle = 7;
constexpr DosHandle deviceHandle = 8;

// The file the raw calls work on, and what was asked of them.
struct RawFile {
    std::string bytes;
    int64_t pointer = 0;
    std::size_t room = static_cast<std::size_t>(-1);  // bytes the disk still takes
    int reads = 0;
    int writes = 0;
    bool closed = false;
};
RawFile raw;

DosError rawRead(DosHandle, void* buffer, uint16_t count, uint16_t* got) {
    ++raw.reads;
    std::size_t at = static_cast<std::size_t>(raw.pointer);
    std::size_t n = at >= raw.bytes.size() ? 0 : std::min<std::size_t>(count, raw.bytes.size() - at);
    std::memcpy(buffer, raw.bytes.data() + at, n);
    raw.pointer += static_cast<int64_t>(n);
    *got = static_cast<uint16_t>(n);
    return 0;
}

DosError rawWrite(DosHandle, const void* buffer, uint16_t count, uint16_t* written) {
    ++raw.writes;
    std::size_t n = std::min<std::size_t>(count, raw.room);
    raw.room -= n;
    std::size_t at = static_cast<std::size_t>(raw.pointer);
    if (raw.bytes.size() < at + n) raw.bytes.resize(at + n);
    std::memcpy(raw.bytes.data() + at, buffer, n);
    raw.pointer += static_cast<int64_t>(n);
    *written = static_cast<uint16_t>(n);
    return 0;
}

DosError rawSeek(DosHandle, int64_t offset, uint8_t origin, int64_t* position) {
    int64_t base = origin == seekFromStart ? 0 : origin == seekFromCurrent ? raw.pointer : static_cast<int64_t>(raw.bytes.size());
    raw.pointer = base + offset;
    *position = raw.pointer;
    return 0;
}

DosError rawTruncate(DosHandle) {
    raw.bytes.resize(static_cast<std::size_t>(raw.pointer));
    return 0;
}

DosError rawClose(DosHandle) {
    raw.closed = true;
    return 0;
}

bool rawIsDisk(DosHandle handle) { return handle == diskHandle; }

}  // namespace

// The platform's raw calls, as the blocks find them by default.
const RawFileCalls dosRawCalls = {rawRead, rawWrite, rawSeek, rawTruncate, rawClose, rawIsDisk};

namespace {

class DosHandles : public ::testing::Test {
protected:
    void SetUp() override {
        raw = RawFile{};
        useRawCalls(dosRawCalls);
        cacheHandle(diskHandle, CachedAccess::readWrite);
    }
    void TearDown() override { cachedClose(diskHandle); }

    int64_t position(DosHandle handle = diskHandle) {
        int64_t at = -1;
        EXPECT_EQ(cachedSeek(handle, 0, seekFromCurrent, &at), 0);
        return at;
    }
};

TEST_F(DosHandles, MixedReadsWritesMovesAndLooksAgreeWithAPlainFile) {
    std::mt19937 random(20240624);
    std::string model;
    int64_t at = 0;
    raw.bytes = model = std::string(10000, 'a');
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        int kind = static_cast<int>(random() % 100);
        if (kind < 35) {
            uint16_t count = static_cast<uint16_t>(random() % 300);
            char buffer[300];
            uint16_t got = 0;
            ASSERT_EQ(cachedRead(diskHandle, buffer, count, &got), 0);
            std::size_t expected = at >= static_cast<int64_t>(model.size()) ? 0 : std::min<std::size_t>(count, model.size() - at);
            ASSERT_EQ(got, expected);
            ASSERT_EQ(std::string(buffer, got), model.substr(static_cast<std::size_t>(at), got));
            at += got;
        } else if (kind < 65) {
            // Now and then a write longer than a block, which goes to the file at once.
            uint16_t count = static_cast<uint16_t>(kind == 64 ? cacheBlockBytes + 100 : 1 + random() % 300);
            std::string bytes(count, static_cast<char>('A' + step % 26));
            uint16_t written = 0;
            ASSERT_EQ(cachedWrite(diskHandle, bytes.data(), count, &written), 0);
            ASSERT_EQ(written, count);
            if (model.size() < static_cast<std::size_t>(at) + count) model.resize(static_cast<std::size_t>(at) + count);
            model.replace(static_cast<std::size_t>(at), count, bytes);
            at += count;
        } else if (kind < 80) {
            uint8_t origin = static_cast<uint8_t>(random() % 3);
            int64_t base = origin == seekFromStart ? 0 : origin == seekFromCurrent ? at : static_cast<int64_t>(model.size());
            int64_t target = static_cast<int64_t>(random() % (model.size() + 1));
            int64_t moved = -1;
            ASSERT_EQ(cachedSeek(diskHandle, target - base, origin, &moved), 0);
            ASSERT_EQ(moved, target);
            at = target;
        } else if (kind < 95) {
            auto advance = static_cast<int32_t>(random() % 400) - 200;
            DosReadAhead view{nullptr, 0};
            ASSERT_EQ(cachedLook(diskHandle, advance, &view), 0);
            if (view.length > 0) {
                at += advance;
                ASSERT_LE(at + view.length, static_cast<int64_t>(model.size()));
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(view.bytes), view.length),
                          model.substr(static_cast<std::size_t>(at), view.length));
            }
        } else if (kind < 97) {
            uint16_t written = 1;
            ASSERT_EQ(cachedWrite(diskHandle, nullptr, 0, &written), 0);
            model.resize(static_cast<std::size_t>(std::min<int64_t>(at, static_cast<int64_t>(model.size()))));
        } else {
            ASSERT_EQ(handOverAllHeld(), 0);
            ASSERT_EQ(raw.bytes, model);
        }
        if (step % 97 == 0) {
            ASSERT_EQ(position(), at);
        }
    }
    ASSERT_EQ(handOverAllHeld(), 0);
    EXPECT_EQ(raw.bytes, model);
    EXPECT_EQ(position(), at);
}

TEST_F(DosHandles, ReadsAndWritesGoToTheFileABlockAtATime) {
    raw.bytes = std::string(3 * cacheBlockBytes + 5, 'x');
    char buffer[128] = {};
    uint16_t got = 0;
    do {
        ASSERT_EQ(cachedRead(diskHandle, buffer, sizeof buffer, &got), 0);
    } while (got > 0);
    // Four blocks, then the end asked for twice: by the read that took the last five
    // bytes and by the one that got none (what a host appends meanwhile is seen).
    EXPECT_EQ(raw.reads, 6);
    int64_t end = 0;
    ASSERT_EQ(cachedSeek(diskHandle, 0, seekFromEnd, &end), 0);
    for (int i = 0; i < 100; ++i) {
        uint16_t written = 0;
        ASSERT_EQ(cachedWrite(diskHandle, buffer, sizeof buffer, &written), 0);
    }
    EXPECT_EQ(raw.writes, 3);  // 12800 bytes: three whole blocks so far
    EXPECT_EQ(cachedClose(diskHandle), 0);
    EXPECT_EQ(raw.writes, 4);
    EXPECT_EQ(raw.bytes.size(), 3 * cacheBlockBytes + 5 + 12800);
    EXPECT_TRUE(raw.closed);
}

TEST_F(DosHandles, AFullDiskIsToldWhenTheHeldBytesAreHandedOver) {
    raw.room = 100;
    char bytes[300] = {};
    uint16_t written = 0;
    ASSERT_EQ(cachedWrite(diskHandle, bytes, sizeof bytes, &written), 0);
    EXPECT_EQ(written, sizeof bytes);  // held, not yet written
    EXPECT_EQ(cachedClose(diskHandle), errDiskWrite);
    EXPECT_EQ(raw.bytes.size(), 100u);
    EXPECT_TRUE(raw.closed);
}

TEST_F(DosHandles, AccessAndDevicesAreKeptApart) {
    cachedClose(diskHandle);
    cacheHandle(diskHandle, CachedAccess::read);
    uint16_t written = 0;
    char byte = 'x';
    EXPECT_EQ(cachedWrite(diskHandle, &byte, 1, &written), errAccessDenied);
    cachedClose(diskHandle);
    cacheHandle(diskHandle, CachedAccess::write);
    uint16_t got = 0;
    EXPECT_EQ(cachedRead(diskHandle, &byte, 1, &got), errAccessDenied);
    // A device is never read ahead: every read goes to it, and nothing is shown.
    cacheHandle(deviceHandle, CachedAccess::read);
    raw.bytes = "abc";
    raw.pointer = 0;
    raw.reads = 0;
    EXPECT_EQ(cachedRead(deviceHandle, &byte, 1, &got), 0);
    EXPECT_EQ(cachedRead(deviceHandle, &byte, 1, &got), 0);
    EXPECT_EQ(raw.reads, 2);
    DosReadAhead view{nullptr, 0};
    EXPECT_EQ(cachedLook(deviceHandle, 0, &view), 0);
    EXPECT_EQ(view.length, 0u);
}

}  // namespace
