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
inline constexpr DosError errInvalidFunction = 1;  // the service, or this use of it, is not supported here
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

// Bit of the device information word that marks a character device: a handle
// that is no disk file (on Linux anything but a regular file).
inline constexpr uint16_t deviceIsCharacter = 0x0080;

// Room for the name that createTemp makes: a name of up to 79 characters and its suffix.
inline constexpr int tempNameCapacity = 96;

// The longest that any wait on another program lasts, in milliseconds: 30 s. The
// services that wait (an open that another program holds off, the directory lock)
// give up after it, and so do the programs' own waits (for a writer to close a
// file), each with a stop that says what held it.
inline constexpr uint16_t waitBound = 30000;

struct DosVersion {
    uint8_t major;
    uint8_t minor;
};

// What a table reports where no DOS lies beneath: 5.0, the DOS the programs were
// made for, whose sharing they use.
constexpr DosVersion dosFive() { return {5, 0}; }

struct DosDate {
    uint16_t year;
    uint8_t month;  // 1 to 12
    uint8_t day;    // 1 to 31
};

// What a name leads to, found without opening anything.
inline constexpr uint8_t fileKindMissing = 0;    // nothing, or a link that leads nowhere
inline constexpr uint8_t fileKindRegular = 1;
inline constexpr uint8_t fileKindDirectory = 2;
inline constexpr uint8_t fileKindSpecial = 3;    // a device, a FIFO, a socket
struct DosFileInfo {
    bool exists;      // the name is taken (by a dangling link too)
    bool isLink;      // the name itself is a symbolic link; what follows describes its target
    uint8_t kind;     // of the file the name leads to
    uint32_t links;   // how many names that file has
    bool readOnly;    // that file has the read-only attribute
    uint64_t volume;  // volume and file together tell one file from every other while it exists
    uint64_t file;
    uint64_t size;    // its length in bytes
    // The user who owns it (on Linux its uid), and whether that is the user running
    // the program. A platform whose files have no owners gives 0 and true for every
    // file: there every file is the runner's.
    uint32_t owner;
    bool ownedByRunner;
};

// The bytes a file's read-ahead holds for the caller, in file order.
struct DosReadAhead {
    const uint8_t* bytes;
    uint32_t length;  // 0: nothing is read ahead
};

// openFile's bit for a program's own files, which nobody else may put in their
// place: the name itself may not be a symbolic link (refused with 5, never
// followed, also when a link is put there while the open runs), the file must be
// a regular one, and one opened for writing must have no other name. (On DOS this
// bit keeps a handle from child processes; the programs start none.) A platform
// without symbolic links takes it as the plain open.
inline constexpr uint8_t openNoLink = 0x80;

// openFile's access-and-sharing byte taken apart: false for a byte that no open
// takes (an access above 2, a sharing above 4, bit 3 set), which is refused with 12.
struct OpenMode {
    uint8_t access;   // 0 read, 1 write, 2 read and write
    uint8_t sharing;  // 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none
    bool noLink;
};
constexpr bool decodeOpenMode(uint8_t accessMode, OpenMode& mode) {
    mode = OpenMode{static_cast<uint8_t>(accessMode & 0x07), static_cast<uint8_t>((accessMode >> 4) & 0x07),
                    (accessMode & openNoLink) != 0};
    return mode.access <= 2 && mode.sharing <= 4 && (accessMode & 0x08) == 0;
}

struct DosServices {
    DosVersion (*getVersion)();

    // Opens an existing file. accessMode: access in bits 0-2 (0 read, 1 write,
    // 2 read and write), sharing in bits 4-6 (0 compatibility, 1 deny all,
    // 2 deny write, 3 deny read, 4 deny none), and openNoLink in bit 7. Symbolic
    // links are followed unless openNoLink is set. For reading only a regular file
    // opens: a directory, device, FIFO or socket refuses with 5, and the open
    // itself never waits (for a FIFO's writer, say). An open that another program
    // holds off for a moment (on Linux, a lease that its holder is asked to give
    // up) is tried again for at most waitBound, then refuses with 5; a platform
    // whose opens are never held off refuses at once, as DOS does.
    DosError (*openFile)(const char* name, uint8_t accessMode, DosHandle* handle);
    // Creates a file, or truncates an existing one, open for reading and writing.
    DosError (*createFile)(const char* name, DosHandle* handle);
    // Creates a new, unique file in the directory of targetName, for output that is
    // put in place later with replaceFile; its name (at most tempNameCapacity - 1
    // characters) goes to tempName. Created new and exclusive, never through a
    // link; when targetName names a file, the new one gets that file's permissions,
    // and its owner when the run may give files away, through the new file's handle.
    // Only a regular file of one name that is no symbolic link lends them: a file
    // of several names may be another user's, linked in, and gives nothing (the new
    // file is the runner's, with the permissions new files get). A read-only
    // targetName refuses with 5, as replaceFile would.
    DosError (*createTemp)(const char* targetName, char* tempName, DosHandle* handle);
    // Creates the file `name` new and exclusive, open for reading and writing: any
    // entry of that name, a symbolic link too (never followed), refuses with 5.
    // When likeName names a file, the new one gets its permissions and owner as
    // createTemp gives them, so only from a file of one name (a read-only likeName
    // refuses with 5).
    DosError (*createNew)(const char* name, const char* likeName, DosHandle* handle);

    // A short read is not a failure; 0 bytes means the end of the file.
    DosError (*readFile)(DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
    // A write of 0 bytes ends the file at the current position. A full disk is
    // reported as success with fewer bytes written.
    DosError (*writeFile)(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
    // Writes the bytes at the end of the file as it stands at that very moment, in
    // one step: no other program's write can come between finding the end and
    // writing there (on Linux O_APPEND). What the handle holds back goes first, and
    // the position is after the bytes then. A full disk is a short write, as for
    // writeFile. A platform whose programs never write at the same moment (DOS)
    // moves to the end and writes.
    DosError (*appendToFile)(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
    // Hands everything written so far to the disk itself (and waits for it).
    DosError (*commitFile)(DosHandle handle);
    DosError (*closeFile)(DosHandle handle);
    DosError (*movePointer)(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position);
    DosError (*deviceInfo)(DosHandle handle, uint16_t* info);

    DosError (*deleteFile)(const char* name);
    // Gives the existing file `from` the further name `to`: a second name of the
    // same file, never replacing anything (an existing `to` refuses with 5) and
    // never following a link at `to`. A platform or file system without such names
    // refuses with 1.
    DosError (*linkFile)(const char* from, const char* to);
    // What the name leads to, with nothing opened or changed; a missing final
    // component is no failure (exists is false).
    DosError (*fileInfo)(const char* name, DosFileInfo* info);
    // What an open handle leads to, told as fileInfo tells it: the file itself,
    // whatever its names are by now (exists is true, isLink false; size counts what
    // the layer still holds back for the handle). A program that must be sure of a
    // file opens it, then asks this, so no name swapped in between can deceive it.
    DosError (*handleInfo)(DosHandle handle, DosFileInfo* info);
    // The name of the file that `name` leads to once symbolic links are followed:
    // `name` itself when it is no link. A link that another user than the one who
    // owns its target (or the system's administrator) made refuses with 5, since
    // following it would let that user aim the run at any file. A platform
    // without links copies the name. At most capacity - 1 characters, else 3.
    DosError (*linkTarget)(const char* name, char* target, int capacity);
    // Never replaces: an existing target refuses the rename with 5.
    DosError (*renameFile)(const char* from, const char* to);
    // Puts `from` in the place of `to` in one atomic step, replacing `to` if it exists
    // (a read-only `to` refuses with 5), then makes the change durable on the disk.
    DosError (*replaceFile)(const char* from, const char* to);
    // replaceFile without its commit: the change is durable only once
    // commitDirectory has returned (a platform may make it durable here already),
    // for a caller that must not wait for the disk at this moment.
    DosError (*replaceFileUncommitted)(const char* from, const char* to);
    // Takes the exclusive lock of the directory that holds `fileInDirectory` (a
    // plain name means the current directory). With wait, waits for another holder
    // to let go, for at most waitBound; a lock still held then, or at once without
    // wait, refuses with 5. Released by closeFile(handle).
    DosError (*lockDirectory)(const char* fileInDirectory, bool wait, DosHandle* handle);
    // Makes the directory `name` the current one, as DOS's function 3Bh does. The
    // system holds the directory itself from then on, not the way to it: every
    // plain name (one without a directory or drive) is found in that very
    // directory, also once a directory on the way has been renamed, replaced or
    // swapped for a link. No symbolic link on the way is followed (one refuses with
    // 5), so the way must be one without links, as linkTarget gives it. A missing
    // directory is 3. A platform without links changes the directory as DOS does.
    DosError (*changeDirectory)(const char* name);
    // Makes the changes of the directory that holds `fileInDirectory` (a plain name:
    // the current one) durable: every file created, named, renamed or erased in it
    // so far is on the disk, and survives a power cut, when this returns. A platform
    // that writes such changes through at once, or cannot make them durable by any
    // service, returns 0.
    DosError (*commitDirectory)(const char* fileInDirectory);
    // Holds other programs' writers of a file off. Through a handle open for
    // reading only, it is had only while no process has the file open for writing
    // (else 5: try again later). Through a handle open for reading and writing, it
    // is had only while no other handle may write the file (else 5), and a
    // platform may hold readers off too (Linux, whose lease can do no less). From
    // then on another process's open that is held off either waits until
    // releaseWriters and then opens the same file, even one renamed or replaced
    // meanwhile (Linux), or is refused with a sharing violation (Windows, whose
    // share modes make the hold), and a host that retries it opens the file by
    // name as it then is. A system may end a hold kept too long (each table says
    // when). Where no such hold can be had (a platform or file system without it,
    // a run that neither owns the file nor may hold any file) the answer is 1, and
    // callers do without. Closing the handle releases the hold too; a platform may
    // keep holding writers off after releaseWriters until the handle is closed
    // (Windows, where a renamed file cannot always be opened again through its
    // handle), so a caller closes the handle right after. The process itself must
    // not open the file again while it holds it.
    DosError (*holdWriters)(DosHandle handle);
    DosError (*releaseWriters)(DosHandle handle);
    // Whether another process's open waits on the hold this handle has at this
    // moment (on Linux, the lease is being broken; a hold the system has ended
    // counts as waited on too). A platform whose hold refuses the opens it holds
    // off instead of making them wait (Windows) answers false: nothing ever waits
    // there. Where it can answer true, releaseWriters lets the waiting opens
    // through at once and the handle may hold writers off again later
    // (holdWriters anew). Where no hold can be had, 1.
    DosError (*holdWaitedOn)(DosHandle handle, bool* waited);

    DosDate (*getDate)();
    // The program's command tail: the text after the program's name.
    std::string_view (*commandTail)();
    // Writes one character to the console (standard output).
    void (*consoleOut)(char c);

    // Installs the program's own handling of the console interrupt, of requests to
    // end the run (on Linux SIGTERM, SIGHUP, SIGQUIT) and of the division fault;
    // the functions are called at a moment when no service is half done.
    // onInterrupt gets the exit status the run should end with: 255 for the
    // console interrupt, 128 plus the signal's number for the others. A platform
    // without signals calls it only for what it has (a console break, a close of
    // the console window). restoreHandlers gives the system's handling back.
    void (*installHandlers)(void (*onInterrupt)(uint8_t exitCode), void (*onDivisionFault)());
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
    // For the sysop's account of a change in a directory that was refused with 5
    // (a file created, given a second name, renamed, put in place or erased
    // there): why the directory that holds `name` refuses it, as zero-terminated
    // text ("the directory /srv/bbs/logs may not be written by bbs"), or empty
    // text when the platform sees no such reason. A table may leave it empty
    // (nullptr): the stop then tells the code alone.
    void (*describeDirectoryRefusal)(const char* name, char* text, uint16_t capacity);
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

// The system's own table, for this platform: Linux (dos/linux), Windows (dos/win32)
// or DOS itself (dos/dos16).
const DosServices& linuxServices();
const DosServices& win32Services();
const DosServices& dos16Services();

// Hands the program's arguments to the layer, once at start. Linux splits the
// command line before a program starts, so its tail is joined from them again;
// Windows hands the tail over whole and the arguments are not used there.
void setProgramArguments(int argc, char** argv);
