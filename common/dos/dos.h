// The table of operating-system services. Everything the programs ask of the
// system goes through the one table that `dos` points at, so a test can put its
// own table in place and fail, count or fake any call. The services keep the
// shape of the DOS file services the programs were made for: 16-bit handles,
// DOS error codes, names with backslashes and drive letters.
#pragma once

#include <cstdint>
#include <string_view>

using DosHandle = uint16_t;
using DosError = uint16_t;  // 0 for success, otherwise a DOS error code

inline constexpr DosHandle noHandle = 0xFFFF;

// Error codes the services return.
inline constexpr DosError errFileNotFound = 2;
inline constexpr DosError errPathNotFound = 3;
inline constexpr DosError errTooManyOpenFiles = 4;
inline constexpr DosError errAccessDenied = 5;
inline constexpr DosError errInvalidHandle = 6;
inline constexpr DosError errInvalidAccessCode = 12;
inline constexpr DosError errDiskWrite = 101;       // fewer bytes written than asked
inline constexpr DosError errWriteProtected = 150;  // device fault 0
inline constexpr DosError errSeek = 156;            // device fault 6: the handle cannot be positioned
inline constexpr DosError errGeneralFailure = 162;  // device fault 12

// Origins of movePointer.
inline constexpr uint8_t seekFromStart = 0;
inline constexpr uint8_t seekFromCurrent = 1;
inline constexpr uint8_t seekFromEnd = 2;

// Bit of the device information word that marks a character device.
inline constexpr uint16_t deviceIsCharacter = 0x0080;

// Room for the name that createTemp makes: a name of up to 79 characters and its suffix.
inline constexpr int tempNameCapacity = 96;

struct DosVersion {
    uint8_t major;
    uint8_t minor;
};

struct DosDate {
    uint16_t year;
    uint8_t month;  // 1 to 12
    uint8_t day;    // 1 to 31
};

// The bytes a file's read-ahead holds for the caller, in file order.
struct DosReadAhead {
    const uint8_t* bytes;
    uint32_t length;  // 0: nothing is read ahead
};

struct DosServices {
    DosVersion (*getVersion)();

    // Opens an existing file. accessMode: access in bits 0-2 (0 read, 1 write,
    // 2 read and write), sharing in bits 4-6 (0 compatibility, 1 deny all,
    // 2 deny write, 3 deny read, 4 deny none).
    DosError (*openFile)(const char* name, uint8_t accessMode, DosHandle* handle);
    // Creates a file, or truncates an existing one, open for reading and writing.
    DosError (*createFile)(const char* name, DosHandle* handle);
    // Creates a new, unique file in the directory of targetName, for output that is
    // put in place later with replaceFile; its name (at most tempNameCapacity - 1
    // characters) goes to tempName.
    DosError (*createTemp)(const char* targetName, char* tempName, DosHandle* handle);

    // A short read is not a failure; 0 bytes means the end of the file.
    DosError (*readFile)(DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
    // A write of 0 bytes ends the file at the current position. A full disk is
    // reported as success with fewer bytes written.
    DosError (*writeFile)(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
    // Hands everything written so far to the disk itself (and waits for it).
    DosError (*commitFile)(DosHandle handle);
    DosError (*closeFile)(DosHandle handle);
    DosError (*movePointer)(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position);
    DosError (*deviceInfo)(DosHandle handle, uint16_t* info);
    // unlock: 0 to lock, 1 to unlock.
    DosError (*lockRegion)(DosHandle handle, uint8_t unlock, uint32_t offset, uint32_t length);

    DosError (*deleteFile)(const char* name);
    // Never replaces: an existing target refuses the rename with 5.
    DosError (*renameFile)(const char* from, const char* to);
    // Puts `from` in the place of `to` in one atomic step, replacing `to` if it exists
    // (a read-only `to` refuses with 5), then makes the change durable on the disk.
    DosError (*replaceFile)(const char* from, const char* to);
    // Takes the exclusive lock of the directory that holds `fileInDirectory` (a
    // plain name means the current directory). With wait, waits for another holder
    // to let go; without, a held lock refuses with 5. Released by closeFile(handle).
    DosError (*lockDirectory)(const char* fileInDirectory, bool wait, DosHandle* handle);

    DosDate (*getDate)();
    // The program's command tail: the text after the program's name.
    std::string_view (*commandTail)();
    // Writes one character to the console (standard output).
    void (*consoleOut)(char c);

    // Installs the program's own handling of the console interrupt and of the
    // division fault; the functions are called at a moment when no service is
    // half done. restoreHandlers gives the system's handling back.
    void (*installHandlers)(void (*onInterrupt)(), void (*onDivisionFault)());
    void (*restoreHandlers)();
    // Ends the process and never returns (a test's table may throw instead). What
    // the layer still holds back for open files is handed to the system first.
    void (*exitProcess)(uint8_t code);
    // Lets the given time pass (a console interrupt may end it early), for a run
    // that waits on another program's writing.
    void (*pause)(uint16_t milliseconds);

    // For the sysop's account of a stop: what a DOS name stands for on this system,
    // as zero-terminated text of at most capacity - 1 characters: the system's path
    // of the file, or how far the name could be followed and why not further. A
    // platform whose names are the system's own may give the name back unchanged.
    void (*describeName)(const char* name, char* text, uint16_t capacity);
    // Writes one line of text, and the line end, to the standard error stream: the
    // plain-words account of a stop, never part of what the host reads. Must not
    // allocate (it is called from the interrupt's handling too).
    void (*errorOut)(const char* text);

    // A direct look at the bytes read ahead of the caller, for a reader that takes
    // whole lines from them rather than copying them out a buffer at a time. First
    // moves the caller's place among the read-ahead bytes by `advance`: forward
    // takes bytes as read, backward gives bytes already served back, so that the
    // next read serves them again. Then shows the bytes now read ahead, which stay
    // valid until the next service for the handle. A move that would leave the
    // read-ahead moves nothing and shows nothing. The look never reads from the
    // system itself: only readFile does, at the offsets and in the sizes it always
    // would, so taking bytes this way changes nothing another program sees. A file
    // with nothing read ahead (a device, a pipe, one open for writing) shows
    // nothing. A table without this entry (nullptr), such as one that counts or
    // fails every transfer, is read through readFile alone.
    DosError (*readAhead)(DosHandle handle, int32_t advance, DosReadAhead* view);
};

// The table in use: the system's own unless a test has put another in place.
extern const DosServices* dos;

// The system's own table, for this platform: Linux (dos/posix) or Windows (dos/win32).
const DosServices& posixServices();
const DosServices& win32Services();

// Hands the program's arguments to the layer, once at start. Linux splits the
// command line before a program starts, so its tail is joined from them again;
// Windows hands the tail over whole and the arguments are not used there.
void setProgramArguments(int argc, char** argv);
