// errno to DOS codes. A missing final component of a name is 2 and a missing
// directory on the way is 3; name resolution tells them apart before the system
// is asked, so ENOENT here is the final component.
#include "dos/linux/linux_errors.h"

#include <cerrno>

DosError dosErrorFromErrno(int errnoValue, ErrnoSite site) {
    switch (errnoValue) {
        case 0: return 0;
        case ENOENT: return errFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return errPathNotFound;
        case EMFILE:
        case ENFILE: return errTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST:
        case ENOTEMPTY:
        case EWOULDBLOCK:  // a refused flock: the file is held by another open
            return errAccessDenied;
        case EBADF: return errInvalidHandle;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:  // past the file size limit (ulimit -f), which the layer meets as a full disk
            return errDiskWrite;
        case EROFS: return errWriteProtected;
        case ESPIPE: return errSeek;
        case EINVAL: return site == ErrnoSite::pointerMove ? errSeek : errGeneralFailure;
        default: return errGeneralFailure;
    }
}
