#include "platform/status.h"

#include <cerrno>

namespace kv {

Status StatusFromErrno(int err) {
    switch (err) {
    case 0: return kNoErr;
    case ENOENT: return kFnfErr;
    case ENOTDIR: return kDirNotFoundErr;
    case EACCES:
    case EPERM: return kPermErr;
    case EROFS: return kWriteProtectErr;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFullErr;
    case EEXIST: return kDupNameErr;
    case EBUSY:
    case ETXTBSY: return kFileBusyErr;
    case EMFILE:
    case ENFILE: return kTooManyFilesErr;
    case ENAMETOOLONG: return kBadNameErr;  // the file system refused the name itself
    case EINVAL: return kParamErr;
    case EBADF: return kRefNumErr;
    case EISDIR:
    case ENXIO: return kNotAFileErr;  // a folder, or a pipe or device without its other end
    case ENOMEM: return kMemFullErr;
    case EILSEQ: return kBadNameErr;
    default: return kIoErr;
    }
}

}  // namespace kv
