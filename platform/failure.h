#pragma once
// Why a file operation failed, as one value: the cause, the system's error number behind it and
// the words of the call that failed. The file functions, the engine, the audio sinks and the
// batch runs all fail this way, and the report words it once.
#include <string>

#include "platform/status.h"

namespace kv {

// What the system said, sorted by what a user can do about it.
enum class FailureCause {
    None,
    NotFound,           // ENOENT, ENOTDIR
    PermissionDenied,   // EACCES, EPERM
    SymlinkLoop,        // ELOOP
    NotAFile,           // a folder, a pipe, a device (EISDIR, ENXIO)
    ReadOnly,           // EROFS
    DiskFull,           // ENOSPC, EDQUOT
    TooLarge,           // EFBIG: larger than the system lets a file be
    NameTooLong,        // ENAMETOOLONG
    WriteProtected,     // an original that nobody may write, which an overwrite leaves alone
    TempFolderFull,     // ENOSPC, EDQUOT in the temporary folder, while the result had room
    Other,              // any other errno; the detail gives its text
};

struct Failure {
    FailureCause cause = FailureCause::None;
    int sysErrno = 0;     // the system's error number behind it; 0 when there is none
    std::string detail;   // the system's or the library's own words
    int libraryCode = 0;  // the library's own number for it (a status, a declared MIDI format)

    bool failed() const { return cause != FailureCause::None; }
    bool operator==(const Failure&) const = default;

    // The cause err stands for, with the system's text for it; no failure for 0.
    static Failure FromErrno(int err);
};

// What an errno value means: the one table both of these read.
FailureCause CauseOfErrno(int err);
// (StatusFromErrno, in status.h, is the same table's status column.)

// The system's text for err ("No space left on device"); empty for 0.
std::string ErrnoText(int err);

}  // namespace kv
