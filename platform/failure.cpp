/*
 * Maps a system error number to the program's own cause and status through one table, searched
 * from the top. Both answers come from the same row, so they cannot drift apart, while the wording
 * comes from the C library. A number without a row still counts as a failure, never as success.
 */
#include "platform/failure.h"

#include <cerrno>
#include <cstring>

namespace kv {

namespace {

struct ErrnoMeaning {
    int err;
    FailureCause cause;
    Status status;
};

// Every errno this program tells apart, with its cause and its status; any other is
// FailureCause::Other and kIoErr.
constexpr ErrnoMeaning kErrnoMeanings[] = {
    {0, FailureCause::None, kNoErr},
    {ENOENT, FailureCause::NotFound, kFnfErr},
    {ENOTDIR, FailureCause::NotFound, kDirNotFoundErr},
    {EACCES, FailureCause::PermissionDenied, kPermErr},
    {EPERM, FailureCause::PermissionDenied, kPermErr},
    {ELOOP, FailureCause::SymlinkLoop, kIoErr},
    {EISDIR, FailureCause::NotAFile, kNotAFileErr},
    {ENXIO, FailureCause::NotAFile, kNotAFileErr},  // a pipe or device without its other end
    {EROFS, FailureCause::ReadOnly, kWriteProtectErr},
    {ENOSPC, FailureCause::DiskFull, kDiskFullErr},
    {EDQUOT, FailureCause::DiskFull, kDiskFullErr},
    {EFBIG, FailureCause::TooLarge, kDiskFullErr},
    {ENAMETOOLONG, FailureCause::NameTooLong, kBadNameErr},  // the file system refused the name itself
    {EILSEQ, FailureCause::Other, kBadNameErr},
    {EEXIST, FailureCause::Other, kDupNameErr},
    {EBUSY, FailureCause::Other, kFileBusyErr},
    {ETXTBSY, FailureCause::Other, kFileBusyErr},
    {EMFILE, FailureCause::Other, kTooManyFilesErr},
    {ENFILE, FailureCause::Other, kTooManyFilesErr},
    {EINVAL, FailureCause::Other, kParamErr},
    {EBADF, FailureCause::Other, kRefNumErr},
    {ENOMEM, FailureCause::Other, kMemFullErr},
};

// The -1 is never compared: this row is returned only once the search has found nothing.
constexpr ErrnoMeaning kUnknownErrno{-1, FailureCause::Other, kIoErr};

const ErrnoMeaning& MeaningOf(int err) {
    for (const ErrnoMeaning& meaning : kErrnoMeanings)
        if (meaning.err == err) return meaning;
    return kUnknownErrno;
}

}  // namespace

FailureCause CauseOfErrno(int err) { return MeaningOf(err).cause; }

Status StatusFromErrno(int err) { return MeaningOf(err).status; }

// The text is copied at once because a later strerror call may reuse its buffer.
std::string ErrnoText(int err) { return err ? std::string(std::strerror(err)) : std::string(); }

// EDQUOT gives DiskFull, the number itself and the system's words. For 0 each field equals its
// default, so failed() is false.
Failure Failure::FromErrno(int err) { return Failure{CauseOfErrno(err), err, ErrnoText(err)}; }

}  // namespace kv
