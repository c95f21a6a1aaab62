/*
 * Turns a failure to write an audio file into a small value and, on request, into a phrase for the
 * user. Failure and FromErrno build the value from a library's words or an errno number. Reason
 * picks the phrase from the error kind when the result is shown.
 */
#include "audio/audio_file_result.h"

#include <cerrno>
#include <cstring>

namespace kv {

AudioFileResult AudioFileResult::Failure(AudioFileError error, std::string detail) {
    AudioFileResult r;
    r.error = error;
    r.detail = std::move(detail);
    return r;
}

AudioFileResult AudioFileResult::FromErrno(int err) {
    AudioFileResult r;
    // Kept whatever kind the switch picks, though Reason reads it for Io alone.
    r.sysErrno = err;
    switch (err) {
    case ENOENT:
    case ENOTDIR: r.error = AudioFileError::FolderMissing; break;
    case EACCES:
    case EPERM: r.error = AudioFileError::Permission; break;
    case EROFS: r.error = AudioFileError::ReadOnly; break;
    case ENOSPC:
    case EDQUOT: r.error = AudioFileError::DiskFull; break;
    case EFBIG: r.error = AudioFileError::TooLarge; break;
    default: r.error = AudioFileError::Io; break;
    }
    return r;
}

std::string AudioFileResult::Reason() const {
    // Kinds that return plain text below leave out a detail even when one was set.
    auto with = [this](std::string text) {
        if (!detail.empty()) text += " (" + detail + ")";
        return text;
    };
    switch (error) {
    case AudioFileError::None: return "no error";
    case AudioFileError::Unsupported: return with("the format does not take these sound settings");
    case AudioFileError::FolderMissing: return "the folder does not exist";
    case AudioFileError::Permission: return "permission denied";
    case AudioFileError::ReadOnly: return "the disk is read-only";
    case AudioFileError::DiskFull: return "the disk is full";
    case AudioFileError::TooLarge: return with("the file is too large");
    case AudioFileError::Io:
        return sysErrno ? with(std::string("the file could not be written: ") + std::strerror(sysErrno))
                        : with("the file could not be written");
    case AudioFileError::Encoder: return with("the encoder failed");
    case AudioFileError::NotOpen: return "no file is open for writing";
    // Here detail is the whole phrase, not an addition in brackets.
    case AudioFileError::LibraryMissing: return detail.empty() ? "a library it needs cannot be loaded" : detail;
    }
    // Reached only by a value outside the enumeration, since each kind returns above.
    return "unknown error";
}

}  // namespace kv
