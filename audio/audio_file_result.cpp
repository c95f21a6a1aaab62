/*
 * Turns the outcome of writing an audio file into an error kind, a sentence for the user and the
 * failure value that the layers above carry. FromErrno sorts a system error number into a kind,
 * Failure builds a result without a number, and AsFailure goes the other way, taking its wording
 * from Reason. One table, kCausesOfErrors, serves both directions, so a row added there takes
 * effect in both.
 */
#include "audio/audio_file_result.h"

#include <cstring>

namespace kv {

const char* CauseText(FailureCause cause) {
    switch (cause) {
        case FailureCause::NotFound: return "file not found";
        case FailureCause::PermissionDenied: return "permission denied";
        case FailureCause::SymlinkLoop: return "too many levels of symbolic links";
        case FailureCause::NotAFile: return "not a file";
        case FailureCause::ReadOnly: return "the file system is read-only";
        case FailureCause::DiskFull: return "the disk is full";
        case FailureCause::TooLarge: return "the file is larger than the system allows";
        case FailureCause::NameTooLong: return "the name is too long";
        case FailureCause::WriteProtected: return "the original is write-protected";
        case FailureCause::TempFolderFull: return "the temporary folder is full";
        case FailureCause::None:
        case FailureCause::Other: break;
    }
    // None, Other and a value outside the enumeration end here; a caller must test for null before
    // making a std::string of the result.
    return nullptr;
}

AudioFileResult AudioFileResult::Failure(AudioFileError error, std::string detail) {
    AudioFileResult r;
    r.error = error;
    r.detail = std::move(detail);
    return r;
}

namespace {

// The audio errors that stand for a system cause, both ways: FromErrno sorts an errno by its cause
// into them (any other is Io), AsFailure gives their cause back (any other is Other).
struct CauseOfError {
    AudioFileError error;
    FailureCause cause;
};
// An error or a cause may stand in one row only: both loops run to the end, so a later row with
// the same key would win.
constexpr CauseOfError kCausesOfErrors[] = {
    {AudioFileError::FolderMissing, FailureCause::NotFound},
    {AudioFileError::Permission, FailureCause::PermissionDenied},
    {AudioFileError::ReadOnly, FailureCause::ReadOnly},
    {AudioFileError::DiskFull, FailureCause::DiskFull},
    {AudioFileError::TooLarge, FailureCause::TooLarge},
};

}  // namespace

AudioFileResult AudioFileResult::FromErrno(int err) {
    AudioFileResult r;
    r.sysErrno = err;
    // Io stands unless a row matches: a full disk becomes DiskFull, while a cause such as
    // SymlinkLoop stays Io.
    r.error = AudioFileError::Io;
    const FailureCause cause = CauseOfErrno(err);
    for (const CauseOfError& pair : kCausesOfErrors)
        if (pair.cause == cause) r.error = pair.error;
    return r;
}

kv::Failure AudioFileResult::AsFailure() const {
    if (error == AudioFileError::None) return {};
    FailureCause cause = FailureCause::Other;
    for (const CauseOfError& pair : kCausesOfErrors)
        if (pair.error == error) cause = pair.cause;
    // The kv:: is needed, as plain Failure names the static function inside the class. An error
    // without a row, such as Io, goes out as Other with its errno kept.
    return kv::Failure{cause, sysErrno, Reason()};
}

std::string AudioFileResult::Reason() const {
    auto with = [this](std::string text) {
        // TooLarge with the detail "4 GiB" reads "the file is too large (4 GiB)"; FolderMissing,
        // Permission, ReadOnly and DiskFull leave their detail out.
        if (!detail.empty()) text += " (" + detail + ")";
        return text;
    };
    switch (error) {
    case AudioFileError::None: return "no error";
    case AudioFileError::Unsupported: return with("the format does not take these sound settings");
    case AudioFileError::FolderMissing: return "the folder does not exist";
    case AudioFileError::Permission: return CauseText(FailureCause::PermissionDenied);
    case AudioFileError::ReadOnly: return "the disk is read-only";
    case AudioFileError::DiskFull: return CauseText(FailureCause::DiskFull);
    case AudioFileError::TooLarge: return with("the file is too large");
    case AudioFileError::Io:
        return sysErrno ? with(std::string("the file could not be written: ") + std::strerror(sysErrno))
                        : with("the file could not be written");
    case AudioFileError::Encoder: return with("the encoder failed");
    case AudioFileError::NotOpen: return "no file is open for writing";
    case AudioFileError::LibraryMissing: return detail.empty() ? "a library it needs cannot be loaded" : detail;
    }
    return "unknown error";
}

}  // namespace kv
