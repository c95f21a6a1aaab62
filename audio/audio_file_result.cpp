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
    r.sysErrno = err;
    switch (err) {
    case ENOENT:
    case ENOTDIR: r.error = AudioFileError::kFolderMissing; break;
    case EACCES:
    case EPERM: r.error = AudioFileError::kPermission; break;
    case EROFS: r.error = AudioFileError::kReadOnly; break;
    case ENOSPC:
    case EDQUOT: r.error = AudioFileError::kDiskFull; break;
    case EFBIG: r.error = AudioFileError::kTooLarge; break;
    default: r.error = AudioFileError::kIo; break;
    }
    return r;
}

std::string AudioFileResult::Reason() const {
    auto with = [this](std::string text) {
        if (!detail.empty()) text += " (" + detail + ")";
        return text;
    };
    switch (error) {
    case AudioFileError::kNone: return "no error";
    case AudioFileError::kUnsupported: return with("the format does not take these sound settings");
    case AudioFileError::kFolderMissing: return "the folder does not exist";
    case AudioFileError::kPermission: return "permission denied";
    case AudioFileError::kReadOnly: return "the disk is read-only";
    case AudioFileError::kDiskFull: return "the disk is full";
    case AudioFileError::kTooLarge: return with("the file is too large");
    case AudioFileError::kIo:
        return sysErrno ? with(std::string("the file could not be written: ") + std::strerror(sysErrno))
                        : with("the file could not be written");
    case AudioFileError::kEncoder: return with("the encoder failed");
    case AudioFileError::kNotOpen: return "no file is open for writing";
    }
    return "unknown error";
}

}  // namespace kv
