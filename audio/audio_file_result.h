#pragma once
// What became of writing one audio file, with the reason in words a user can act on.
#include <string>

#include "platform/failure.h"

namespace kv {

// The system's cause in plain words ("permission denied"): the one table of them, which the
// audio layer's reasons and the batch's reports both read. Null for one without words of its
// own (None, Other: their detail says it).
const char* CauseText(FailureCause cause);

enum class AudioFileError {
    None,
    Unsupported,    // the format does not take these settings (rate, channels, depth)
    FolderMissing,  // the folder of the file does not exist
    Permission,
    ReadOnly,       // the file system is mounted read-only
    DiskFull,
    TooLarge,       // past the file system's or the container's size limit
    Io,             // any other failure of the disk or the file system
    Encoder,        // the encoder refused the sound
    NotOpen,        // nothing is open, or an earlier failure ended the file
    LibraryMissing, // a library the format needs cannot be loaded (detail: which, and why)
};

struct AudioFileResult {
    AudioFileError error = AudioFileError::None;
    int sysErrno = 0;    // the system's error number behind it, when there is one
    std::string detail;  // the library's own words, or the limit that was met

    bool ok() const { return error == AudioFileError::None; }
    // "the disk is full", "permission denied", ...
    std::string Reason() const;
    // The same failure as the layers above carry it: the system's cause with its errno, the
    // reason as its detail; none when it did not fail.
    kv::Failure AsFailure() const;

    static AudioFileResult Failure(AudioFileError error, std::string detail = {});
    // The kind of errno's cause (CauseOfErrno); 0 gives Io, since a failure was seen.
    static AudioFileResult FromErrno(int err);
};

}  // namespace kv
