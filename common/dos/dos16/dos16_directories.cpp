// The directory lock and the current directory.
#include "dos/dos16/dos16_directories.h"

#include "dos/dos16/dos16_calls.h"
#include "dos/dos16/dos16_files.h"
#include "dos/dos16/dos16_names.h"
#include "dos/dos16/dos16_raw.h"

namespace {

// Takes a directory's lock by creating its lock file if needed and opening it deny-all, and moves
// the run between directories. Each move first records the target drive's old directory in a small
// table and, at the first switch, the old drive; the give-back at the end replays both.
constexpr const char* directoryLockName = "DIRLOCK.LCK";
constexpr uint8_t readWriteDenyAll = 0x12;

// The drives whose current directory a run has changed, and what it was.
struct KeptDirectory {
    uint8_t drive;  // 1 for A:
    char path[nameCapacity];
};
constexpr int keptCapacity = 4;
KeptDirectory keptDirectories[keptCapacity];
int keptCount = 0;
uint8_t keptDrive = 0;  // 0: the current drive was never changed; else 1 for A:

uint8_t currentDrive() {
    DosRegisters r{0x1900, 0, 0, 0, 0, 0};
    dosCall(r);
    // AL counts from 0 for A:, so 2 becomes 3 for C:, the numbering function 47h takes in DL.
    return static_cast<uint8_t>((r.ax & 0xFF) + 1);
}

void selectDrive(uint8_t drive) {
    DosRegisters r{0x0E00, 0, 0, static_cast<uint16_t>(drive - 1), 0, 0};
    dosCall(r);
}

void keepDirectoryOf(uint8_t drive) {
    for (int i = 0; i < keptCount; ++i) {
        // The first record stands: a later change on the same drive must not replace the starting
        // directory.
        if (keptDirectories[i].drive == drive) return;
    }
    if (keptCount == keptCapacity) return;
    KeptDirectory& kept = keptDirectories[keptCount];
    kept.drive = drive;
    kept.path[0] = static_cast<char>('A' + drive - 1);
    kept.path[1] = ':';
    kept.path[2] = '\\';
    // DOS writes the path without drive or leading backslash, so it goes after the three
    // characters set above.
    DosRegisters r{0x4700, 0, 0, drive, offsetOf(kept.path + 3), 0};
    if (dosCall(r) == 0) ++keptCount;
}

}  // namespace

DosError lockDirectoryFile(const char* fileInDirectory, bool wait, DosHandle* handle) {
    char lockName[nameCapacity];
    if (!nameBeside(fileInDirectory, directoryLockName, lockName, sizeof lockName)) return errPathNotFound;
    // Rounded up so that even a bound under 55 gives one tick; 1000 would give 18 + 1 = 19.
    constexpr uint16_t boundTicks = waitBound / 55u + 1u;
    uint16_t waited = 0;
    for (;;) {
        DosHandle opened = noHandle;
        DosError code = openNamed(lockName, readWriteDenyAll, &opened);
        if (code == 0) {
            keepOpenFile(opened, lockName, readWriteDenyAll, false);
            *handle = opened;
            return 0;
        }
        if (code == errFileNotFound) {
            code = createNamedNew(lockName, attributeHidden, &opened);
            if (code == 0) {
                // Creating does not set the deny-all mode, so the file is closed and the loop
                // opens it again; another run may get it first.
                dosRawCalls.close(opened);
                continue;
            }
            if (code == errAccessDenied) continue;  // made meanwhile by another run
        }
        if (code != errAccessDenied || !wait || waited >= boundTicks) return code;
        uint16_t tick = timerTicks();
        while (timerTicks() == tick && !consoleInterruptSeen()) idleMoment();
        ++waited;
        // Sets the flag tested next, and leaves it set for the caller.
        lookForConsoleInterrupt();
        if (consoleInterruptSeen()) return errAccessDenied;
    }
}

DosError changeCurrentDirectory(const char* name) {
    uint8_t drive = currentDrive();
    if (name[0] != 0 && name[1] == ':') {
        char letter = name[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') return errPathNotFound;
        drive = static_cast<uint8_t>(letter - 'A' + 1);
    }
    // Must precede the change, or the old directory is lost.
    keepDirectoryOf(drive);
    DosRegisters r{0x3B00, 0, 0, offsetOf(name), 0, 0};
    if (DosError code = dosCall(r)) return code;
    uint8_t current = currentDrive();
    if (drive != current) {
        // Going from C: to D: to E: keeps 3.
        if (keptDrive == 0) keptDrive = current;
        selectDrive(drive);
    }
    return 0;
}

void giveDirectoriesBack() {
    for (int i = 0; i < keptCount; ++i) {
        DosRegisters r{0x3B00, 0, 0, offsetOf(keptDirectories[i].path), 0, 0};
        dosCall(r);
    }
    if (keptDrive != 0) selectDrive(keptDrive);
}
