// The handle cache (common/dos/handle_cache.cpp), the read-ahead and write-behind
// that every table keeps over its raw calls. A long seeded mix of reads, writes,
// moves, looks and zero-byte writes is played against a plain model of the file
// and its position, and must agree with it after every step, and so must what the
// file holds once everything is handed over: over raw calls on a file in memory,
// with the cache numbering its handles and 64 KiB blocks (as on Linux and
// Windows) and keeping the system's numbers with 4 KiB blocks (as on DOS), and
// over this platform's own table on a real file. Then what only the file in
// memory can show: the raw calls asked a block at a time, a full disk, access,
// devices and unknown handles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "dos/handle_cache.h"
#include "testsupport.h"

namespace {

// The file the raw calls work on, and what was asked of them.
struct MemoryFile {
    std::string bytes;
    int64_t pointer = 0;
    std::size_t room = static_cast<std::size_t>(-1);  // bytes the disk still takes
    DosError failWritesWith = 0;                       // after the room is used up, in place of a short write
    int reads = 0;
    int writes = 0;
    bool closed = false;
};
MemoryFile memory;

constexpr SystemFile diskFile = 70;
constexpr SystemFile deviceFile = 80;

DosError memoryRead(SystemFile, void* buffer, uint32_t count, uint32_t* got) {
    ++memory.reads;
    std::size_t at = static_cast<std::size_t>(memory.pointer);
    std::size_t n = at >= memory.bytes.size() ? 0 : std::min<std::size_t>(count, memory.bytes.size() - at);
    std::memcpy(buffer, memory.bytes.data() + at, n);
    memory.pointer += static_cast<int64_t>(n);
    *got = static_cast<uint32_t>(n);
    return 0;
}

DosError memoryWrite(SystemFile, const void* buffer, uint32_t count, uint32_t* written) {
    ++memory.writes;
    std::size_t n = std::min<std::size_t>(count, memory.room);
    memory.room -= n;
    std::size_t at = static_cast<std::size_t>(memory.pointer);
    if (memory.bytes.size() < at + n) memory.bytes.resize(at + n);
    std::memcpy(memory.bytes.data() + at, buffer, n);
    memory.pointer += static_cast<int64_t>(n);
    *written = static_cast<uint32_t>(n);
    return n < count ? memory.failWritesWith : 0;
}

DosError memoryAppend(SystemFile file, const void* buffer, uint32_t count, uint32_t* written) {
    memory.pointer = static_cast<int64_t>(memory.bytes.size());
    return memoryWrite(file, buffer, count, written);
}

DosError memorySeek(SystemFile, int64_t offset, uint8_t origin, int64_t* position) {
    int64_t base = origin == seekFromStart     ? 0
                   : origin == seekFromCurrent ? memory.pointer
                                               : static_cast<int64_t>(memory.bytes.size());
    memory.pointer = base + offset;
    *position = memory.pointer;
    return 0;
}

DosError memoryTruncate(SystemFile) {
    memory.bytes.resize(static_cast<std::size_t>(memory.pointer));
    return 0;
}

DosError memoryClose(SystemFile) {
    memory.closed = true;
    return 0;
}

bool memoryIsDisk(SystemFile file) { return file == diskFile; }

// A table that numbers its handles has only the standard ones outside it; one that
// keeps the system's numbers has every handle there (the system file is its
// handle's number, as on DOS).
SystemFile outsideNumbered(DosHandle handle) { return handle <= 2 ? handle : noSystemFile; }
SystemFile outsideAdopted(DosHandle handle) { return handle; }

constexpr RawFileCalls numberedCalls = {memoryRead,     memoryWrite, memoryAppend, memorySeek,
                                        memoryTruncate, memoryClose, memoryIsDisk, outsideNumbered};
constexpr RawFileCalls adoptedCalls = {memoryRead,     memoryWrite, memoryAppend, memorySeek,
                                       memoryTruncate, memoryClose, memoryIsDisk, outsideAdopted};

constexpr uint32_t largeBlock = 64 * 1024;
constexpr uint32_t smallBlock = 4096;
CachedFile numberedFiles[4];
uint8_t numberedBlocks[4][largeBlock];
HandleCache numbered = {&numberedCalls, numberedFiles, &numberedBlocks[0][0], 4, largeBlock};
CachedFile adoptedFiles[3];
uint8_t adoptedBlocks[3][smallBlock];
HandleCache adopted = {&adoptedCalls, adoptedFiles, &adoptedBlocks[0][0], 3, smallBlock};

// The services of one file, as a cache or a table serves them.
struct FileUnderTest {
    std::function<DosError(void*, uint16_t, uint16_t*)> read;
    std::function<DosError(const void*, uint16_t, uint16_t*)> write;
    std::function<DosError(int64_t, uint8_t, int64_t*)> seek;
    std::function<DosError(int32_t, DosReadAhead*)> look;
    std::function<DosError()> handOverAll;
    std::function<std::string()> bytes;  // what the file itself holds
    std::function<void()> close;
};

FileUnderTest throughCache(HandleCache& cache, DosHandle handle) {
    return FileUnderTest{
        [&cache, handle](void* b, uint16_t n, uint16_t* got) { return readThroughCache(cache, handle, b, n, got); },
        [&cache, handle](const void* b, uint16_t n, uint16_t* w) { return writeThroughCache(cache, handle, b, n, w); },
        [&cache, handle](int64_t o, uint8_t origin, int64_t* p) { return movePointerOf(cache, handle, o, origin, p); },
        [&cache, handle](int32_t advance, DosReadAhead* v) { return readAheadOf(cache, handle, advance, v); },
        [&cache] { return handOverAllHeldBytes(cache); },
        [] { return memory.bytes; },
        [&cache, handle] { releaseHandle(cache, handle); },
    };
}

// This platform's own table on a real file; a service by name hands every held
// byte over.
FileUnderTest throughTheSystem(const std::string& path, DosHandle handle) {
    const DosServices& sys = systemServices();
    return FileUnderTest{
        [&sys, handle](void* b, uint16_t n, uint16_t* got) { return sys.readFile(handle, b, n, got); },
        [&sys, handle](const void* b, uint16_t n, uint16_t* w) { return sys.writeFile(handle, b, n, w); },
        [&sys, handle](int64_t o, uint8_t origin, int64_t* p) { return sys.movePointer(handle, o, origin, p); },
        [&sys, handle](int32_t advance, DosReadAhead* v) { return sys.readAhead(handle, advance, v); },
        [&sys, path] {
            DosFileInfo info{};
            return sys.fileInfo(path.c_str(), &info);
        },
        [path] { return readFileBytes(path); },
        [&sys, handle] { sys.closeFile(handle); },
    };
}

// Where two files' bytes first differ, or empty text when they do not.
std::string difference(const std::string& got, const std::string& expected) {
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
    if (i == got.size() && i == expected.size()) return "";
    return "first difference at " + std::to_string(i) + " of " + std::to_string(got.size()) + " bytes, against " +
           std::to_string(expected.size());
}

enum class Where { numberedInMemory, adoptedInMemory, system };

class HandleCacheModel : public ::testing::TestWithParam<Where> {};

TEST_P(HandleCacheModel, MixedReadsWritesMovesAndLooksAgreeWithAPlainFile) {
    std::string model(150000, '\0');
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('a' + i % 26);
    FileUnderTest file;
    std::string path;
    memory = MemoryFile{};
    memory.bytes = model;
    if (GetParam() == Where::numberedInMemory) {
        file = throughCache(numbered, claimHandle(numbered, diskFile, FileAccess::readWrite));
    } else if (GetParam() == Where::adoptedInMemory) {
        adoptHandle(adopted, static_cast<DosHandle>(diskFile), FileAccess::readWrite);
        ASSERT_TRUE(hasBlock(adopted, static_cast<DosHandle>(diskFile)));
        file = throughCache(adopted, static_cast<DosHandle>(diskFile));
    } else {
        path = makeTempDir() + "/mix.bin";
        writeFileBytes(path, model);
        DosHandle handle = noHandle;
        // Sharing denies nothing, so the test may read the file beside the handle.
        ASSERT_EQ(systemServices().openFile(path.c_str(), 0x42, &handle), 0);
        file = throughTheSystem(path, handle);
    }
    std::mt19937 random(20240624);
    int64_t at = 0;
    for (int step = 0; step < 6000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        int kind = static_cast<int>(random() % 100);
        // Mostly short transfers; now and then one across the blocks' edges, or
        // longer than a small block, which goes to the file at once.
        auto count = static_cast<uint16_t>(random() % 8 == 0 ? random() % 65535 : random() % 300);
        if (kind < 35) {
            std::string buffer(count, '\0');
            uint16_t got = 0;
            ASSERT_EQ(file.read(buffer.data(), count, &got), 0);
            auto from = static_cast<std::size_t>(std::min<int64_t>(at, static_cast<int64_t>(model.size())));
            ASSERT_EQ(got, std::min<std::size_t>(count, model.size() - from));
            ASSERT_EQ(difference(buffer.substr(0, got), model.substr(from, got)), "");
            at += got;
        } else if (kind < 65) {
            if (count == 0) count = 1;  // a write of nothing ends the file: below
            std::string bytes(count, static_cast<char>('A' + step % 26));
            uint16_t written = 0;
            ASSERT_EQ(file.write(bytes.data(), count, &written), 0);
            ASSERT_EQ(written, count);
            if (model.size() < static_cast<std::size_t>(at) + count) model.resize(static_cast<std::size_t>(at) + count);
            model.replace(static_cast<std::size_t>(at), count, bytes);
            at += count;
        } else if (kind < 80) {
            auto origin = static_cast<uint8_t>(random() % 3);
            int64_t base = origin == seekFromStart ? 0 : origin == seekFromCurrent ? at : static_cast<int64_t>(model.size());
            auto target = static_cast<int64_t>(random() % (model.size() + 1));
            int64_t moved = -1;
            ASSERT_EQ(file.seek(target - base, origin, &moved), 0);
            ASSERT_EQ(moved, target);
            at = target;
        } else if (kind < 95) {
            auto advance = static_cast<int32_t>(random() % 400) - 200;
            DosReadAhead view{nullptr, 0};
            ASSERT_EQ(file.look(advance, &view), 0);
            // A move within the read-ahead shows what is left of it (maybe nothing);
            // one that would leave it moves nothing and shows nothing.
            if (view.bytes != nullptr) {
                at += advance;
                ASSERT_LE(at + view.length, static_cast<int64_t>(model.size()));
                ASSERT_EQ(difference(std::string(reinterpret_cast<const char*>(view.bytes), view.length),
                                     model.substr(static_cast<std::size_t>(at), view.length)),
                          "");
            }
        } else if (kind < 97) {
            // A write of nothing ends the file where the caller stands.
            uint16_t written = 1;
            ASSERT_EQ(file.write("", 0, &written), 0);
            ASSERT_EQ(written, 0);
            model.resize(static_cast<std::size_t>(std::min<int64_t>(at, static_cast<int64_t>(model.size()))));
        } else {
            ASSERT_EQ(file.handOverAll(), 0);
            ASSERT_EQ(difference(file.bytes(), model), "");
        }
        if (step % 97 == 0) {
            int64_t position = -1;
            ASSERT_EQ(file.seek(0, seekFromCurrent, &position), 0);
            ASSERT_EQ(position, at);
        }
    }
    ASSERT_EQ(file.handOverAll(), 0);
    EXPECT_EQ(difference(file.bytes(), model), "");
    file.close();
    if (GetParam() == Where::system) {
        EXPECT_EQ(difference(readFileBytes(path), model), "");
    }
}

std::string whereName(const ::testing::TestParamInfo<Where>& where) {
    static const char* const names[] = {"NumberedInMemory", "AdoptedInMemory", "System"};
    return names[static_cast<int>(where.param)];
}

INSTANTIATE_TEST_SUITE_P(Tables, HandleCacheModel,
                         ::testing::Values(Where::numberedInMemory, Where::adoptedInMemory, Where::system), whereName);

// Both kinds of table, over the file in memory.
class HandleCacheInMemory : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        memory = MemoryFile{};
        disk = open(diskFile, FileAccess::readWrite);
    }
    void TearDown() override {
        for (DosHandle handle : {disk, device}) {
            if (handle != noHandle && holdsHandle(cache(), handle)) releaseHandle(cache(), handle);
        }
    }

    bool adopting() const { return GetParam(); }
    HandleCache& cache() { return adopting() ? adopted : numbered; }
    DosHandle open(SystemFile file, FileAccess access) {
        if (!adopting()) return claimHandle(cache(), file, access);
        adoptHandle(cache(), static_cast<DosHandle>(file), access);
        return static_cast<DosHandle>(file);
    }

    DosHandle disk = noHandle;
    DosHandle device = noHandle;
};

TEST_P(HandleCacheInMemory, ReadsAndWritesGoToTheFileABlockAtATime) {
    const uint32_t block = cache().blockBytes;
    memory.bytes = std::string(3 * block + 5, 'x');
    char buffer[128] = {};
    uint16_t got = 0;
    do {
        ASSERT_EQ(readThroughCache(cache(), disk, buffer, sizeof buffer, &got), 0);
    } while (got > 0);
    // Four blocks, then the end asked for twice: by the read that took the last five
    // bytes and by the one that got none (what a host appends meanwhile is seen).
    EXPECT_EQ(memory.reads, 6);
    int64_t end = 0;
    ASSERT_EQ(movePointerOf(cache(), disk, 0, seekFromEnd, &end), 0);
    const int lines = static_cast<int>(3 * block / sizeof buffer + 25);
    for (int i = 0; i < lines; ++i) {
        uint16_t written = 0;
        ASSERT_EQ(writeThroughCache(cache(), disk, buffer, sizeof buffer, &written), 0);
    }
    EXPECT_EQ(memory.writes, 3);  // three whole blocks so far
    EXPECT_EQ(releaseHandle(cache(), disk), 0);
    EXPECT_EQ(memory.writes, 4);
    EXPECT_EQ(memory.bytes.size(), 3 * block + 5 + lines * sizeof buffer);
    EXPECT_TRUE(memory.closed);
}

TEST_P(HandleCacheInMemory, AFullDiskIsToldWhenTheHeldBytesAreHandedOver) {
    memory.room = 100;
    char bytes[300] = {};
    uint16_t written = 0;
    ASSERT_EQ(writeThroughCache(cache(), disk, bytes, sizeof bytes, &written), 0);
    EXPECT_EQ(written, sizeof bytes);  // held, not yet written
    EXPECT_EQ(releaseHandle(cache(), disk), errDiskWrite);
    EXPECT_EQ(memory.bytes.size(), 100u);
    EXPECT_TRUE(memory.closed);
}

// A failure of the system after some bytes is the failure, for held bytes, but a
// short write for bytes written straight through, as a full disk is.
TEST_P(HandleCacheInMemory, AFailureAfterSomeBytesIsTheFailureOrAShortWrite) {
    memory.room = 100;
    memory.failWritesWith = errGeneralFailure;
    char bytes[300] = {};
    uint16_t written = 0;
    ASSERT_EQ(writeThroughCache(cache(), disk, bytes, sizeof bytes, &written), 0);
    EXPECT_EQ(handOverHeldBytes(cache(), disk), errGeneralFailure);
    memory.room = 100;
    device = open(deviceFile, FileAccess::write);
    EXPECT_EQ(writeThroughCache(cache(), device, bytes, sizeof bytes, &written), 0);
    EXPECT_EQ(written, 100);
}

TEST_P(HandleCacheInMemory, AccessAndDevicesAreKeptApart) {
    releaseHandle(cache(), disk);
    disk = open(diskFile, FileAccess::read);
    uint16_t written = 0;
    char byte = 'x';
    EXPECT_EQ(writeThroughCache(cache(), disk, &byte, 1, &written), errAccessDenied);
    releaseHandle(cache(), disk);
    disk = open(diskFile, FileAccess::write);
    uint16_t got = 0;
    EXPECT_EQ(readThroughCache(cache(), disk, &byte, 1, &got), errAccessDenied);
    // A device is never read ahead: every read goes to it, and nothing is shown.
    device = open(deviceFile, FileAccess::read);
    EXPECT_FALSE(hasBlock(cache(), device));
    memory.bytes = "abc";
    memory.reads = 0;
    EXPECT_EQ(readThroughCache(cache(), device, &byte, 1, &got), 0);
    EXPECT_EQ(readThroughCache(cache(), device, &byte, 1, &got), 0);
    EXPECT_EQ(memory.reads, 2);
    DosReadAhead view{nullptr, 0};
    EXPECT_EQ(readAheadOf(cache(), device, 0, &view), 0);
    EXPECT_EQ(view.length, 0u);
}

// An append goes at the end of the file as it stands, at once, after what the
// handle held back; the caller stands after it then.
TEST_P(HandleCacheInMemory, AnAppendGoesAtTheEndAfterTheHeldBytes) {
    memory.bytes = "0123456789";
    char buffer[4];
    uint16_t got = 0, written = 0;
    ASSERT_EQ(readThroughCache(cache(), disk, buffer, sizeof buffer, &got), 0);
    ASSERT_EQ(writeThroughCache(cache(), disk, "ab", 2, &written), 0);  // held, over bytes 4 and 5
    memory.bytes += "XY";                                                // another program's bytes
    ASSERT_EQ(appendThroughCache(cache(), disk, "end", 3, &written), 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(memory.bytes, "0123ab6789XYend");
    int64_t position = 0;
    ASSERT_EQ(movePointerOf(cache(), disk, 0, seekFromCurrent, &position), 0);
    EXPECT_EQ(position, 15);
    releaseHandle(cache(), disk);
    disk = open(diskFile, FileAccess::read);
    EXPECT_EQ(appendThroughCache(cache(), disk, "x", 1, &written), errAccessDenied);
}

// An unknown handle: where the cache numbers the handles it is none, and every
// service refuses it; where the system does, it is the system's to judge.
TEST_P(HandleCacheInMemory, AHandleOutsideTheCache) {
    DosReadAhead view{nullptr, 0};
    char byte = 'x';
    uint16_t got = 0;
    int64_t position = 0;
    DosError expected = adopting() ? 0 : errInvalidHandle;
    EXPECT_EQ(readAheadOf(cache(), 0x77, 0, &view), expected);
    EXPECT_EQ(readThroughCache(cache(), 0x77, &byte, 1, &got), expected);
    EXPECT_EQ(movePointerOf(cache(), 0x77, 0, seekFromCurrent, &position), expected);
    EXPECT_EQ(releaseHandle(cache(), 0x77), expected);
    EXPECT_EQ(movePointerOf(cache(), disk, 0, 3, &position), errInvalidFunction);
}

std::string kindName(const ::testing::TestParamInfo<bool>& kind) { return kind.param ? "AdoptedHandles" : "NumberedHandles"; }

INSTANTIATE_TEST_SUITE_P(Tables, HandleCacheInMemory, ::testing::Bool(), kindName);

}  // namespace
