// GetLastError to DOS codes. Sharing violations, a target that exists and a
// read-only file are all "access denied", as DOS's own open, rename and delete
// report them; a missing file is 2 and a missing directory on the way is 3, which
// the system tells apart itself.
#include "dos/win32/win32_errors.h"

#include <windows.h>

DosError dosErrorFromWin32(unsigned long code, Win32Site site) {
    switch (code) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND: return errFileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_CANT_RESOLVE_FILENAME: return errPathNotFound;
        case ERROR_TOO_MANY_OPEN_FILES: return errTooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_DIR_NOT_EMPTY:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_DELETE_PENDING:
        case ERROR_LOCK_VIOLATION: return errAccessDenied;
        case ERROR_INVALID_HANDLE: return errInvalidHandle;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
            return errDiskWrite;
        case ERROR_WRITE_PROTECT: return errWriteProtected;
        case ERROR_SEEK:
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK_ON_DEVICE: return errSeek;
        case ERROR_INVALID_PARAMETER: return site == Win32Site::pointerMove ? errSeek : errGeneralFailure;
        default: return errGeneralFailure;
    }
}

DosError dosErrorFromLastError(Win32Site site) { return dosErrorFromWin32(GetLastError(), site); }
