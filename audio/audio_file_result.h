#pragma once
// What became of writing one audio file, with the reason in words a user can act on.
#include <string>

namespace kv {

enum class AudioFileError {
    kNone,
    kUnsupported,    // the format does not take these settings (rate, channels, depth)
    kFolderMissing,  // the folder of the file does not exist
    kPermission,
    kReadOnly,       // the file system is mounted read-only
    kDiskFull,
    kTooLarge,       // past the file system's or the container's size limit
    kIo,             // any other failure of the disk or the file system
    kEncoder,        // the encoder refused the sound
    kNotOpen,        // nothing is open, or an earlier failure ended the file
};

struct AudioFileResult {
    AudioFileError error = AudioFileError::kNone;
    int sysErrno = 0;    // the system's error number behind it, when there is one
    std::string detail;  // the library's own words, or the limit that was met

    bool ok() const { return error == AudioFileError::kNone; }
    // "the disk is full", "permission denied", ...
    std::string Reason() const;

    static AudioFileResult Failure(AudioFileError error, std::string detail = {});
    // The nearest kind for an errno value; 0 gives kIo, since a failure was seen.
    static AudioFileResult FromErrno(int err);
};

}  // namespace kv
