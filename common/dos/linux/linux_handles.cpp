// The raw calls of open files on Linux, each one call of the system on the
// descriptor (tried again when a signal cuts it short and no interrupt waits),
// and the table's open files over them.
#include "dos/linux/linux_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/linux/linux_errors.h"
#include "dos/linux/linux_signals.h"

namespace {

constexpr uint16_t fileCount = 32;
constexpr uint32_t blockBytes = 64 * 1024;

int descriptor(SystemFile file) { return static_cast<int>(file); }

bool keepWaiting() { return errno == EINTR && !interruptPending(); }

DosError readFrom(SystemFile file, void* buffer, uint32_t count, uint32_t* got) {
    for (;;) {
        ssize_t n = read(descriptor(file), buffer, count);
        if (n >= 0) {
            *got = static_cast<uint32_t>(n);
            return 0;
        }
        if (keepWaiting()) continue;
        // Interrupted: the held interrupt ends the run as the service returns.
        *got = 0;
        return errno == EINTR ? 0 : dosErrorFromErrno(errno);
    }
}

// A full disk, the file size limit, or an interrupt, is a short write.
DosError writeTo(SystemFile file, const void* buffer, uint32_t count, uint32_t* written) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = write(descriptor(file), bytes + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && keepWaiting()) continue;
        if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EINTR) break;
        *written = done;
        return dosErrorFromErrno(errno);
    }
    *written = done;
    return 0;
}

// O_APPEND for this one write: the system finds the end and writes there in one step.
DosError appendTo(SystemFile file, const void* buffer, uint32_t count, uint32_t* written) {
    *written = 0;
    int flags = fcntl(descriptor(file), F_GETFL);
    if (flags < 0 || fcntl(descriptor(file), F_SETFL, flags | O_APPEND) != 0) return dosErrorFromErrno(errno);
    DosError result = writeTo(file, buffer, count, written);
    if (fcntl(descriptor(file), F_SETFL, flags) != 0 && result == 0) result = dosErrorFromErrno(errno);
    return result;
}

DosError seekIn(SystemFile file, int64_t offset, uint8_t origin, int64_t* position) {
    int whence = origin == seekFromStart ? SEEK_SET : origin == seekFromCurrent ? SEEK_CUR : SEEK_END;
    off_t reached = lseek(descriptor(file), static_cast<off_t>(offset), whence);
    if (reached < 0) return dosErrorFromErrno(errno, ErrnoSite::pointerMove);
    *position = reached;
    return 0;
}

DosError truncateAtPointer(SystemFile file) {
    off_t here = lseek(descriptor(file), 0, SEEK_CUR);
    if (here < 0 || ftruncate(descriptor(file), here) != 0) return dosErrorFromErrno(errno);
    return 0;
}

DosError closeDescriptor(SystemFile file) {
    if (close(descriptor(file)) != 0 && errno != EINTR) return dosErrorFromErrno(errno);
    return 0;
}

bool isRegularFile(SystemFile file) {
    struct stat info;
    return fstat(descriptor(file), &info) == 0 && S_ISREG(info.st_mode);
}

SystemFile standardDescriptor(DosHandle handle) { return handle <= 2 ? handle : noSystemFile; }

constexpr RawFileCalls linuxCalls = {readFrom,        writeTo,       appendTo,          seekIn,
                                     truncateAtPointer, closeDescriptor, isRegularFile, standardDescriptor};

CachedFile files[fileCount];
uint8_t blocks[fileCount][blockBytes];

}  // namespace

HandleCache openFiles = {&linuxCalls, files, &blocks[0][0], fileCount, blockBytes};
