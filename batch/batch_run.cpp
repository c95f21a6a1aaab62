/*
 * Translates the outcomes of a batch run into fixed words and system errors into causes.
 * DescribeFileResult words a FileResult for people and FileResultKey for programs, while
 * CauseOfErrno folds errno values into the few causes a report tells apart. The functions keep no
 * state, and the texts are string literals, so callers need not free them.
 */
#include "batch/batch_run.h"

#include <cerrno>

namespace kv {

const char* DescribeFileResult(FileResult result) {
    switch (result) {
        case FileResult::Converted: return "converted";
        case FileResult::SourceNotFound: return "file not found";
        case FileResult::SourceUnreadable: return "the file could not be opened";
        case FileResult::NotStandardMidi: return "not a Standard MIDI File";
        case FileResult::UnsupportedFormat: return "the MIDI file format is not supported (only 0 and 1)";
        case FileResult::UnreadableMidi: return "the MIDI file could not be read";
        case FileResult::EmptySong: return "the song holds no events";
        case FileResult::OutputFolderNotFound: return "output folder not found";
        case FileResult::WriteFailed: return "the result could not be written";
        case FileResult::TempFileFailed: return "no temporary file could be created";
        case FileResult::RenderFailed: return "the audio render failed";
        case FileResult::RenderStopped: return "the audio render was stopped";
        case FileResult::EncodingFailed: return "the MP3 encoding failed or was cancelled";
        case FileResult::ResultExists: return "skipped: the result exists";
        case FileResult::OutOfMemory: return "there is not enough memory for this song";
    }
    // A value without a case of its own still gets a text, so callers need no null test.
    return "failed";
}

// Readers of the reports compare these words, so changing one breaks them; the wording in
// DescribeFileResult is free to change.
const char* FileResultKey(FileResult result) {
    switch (result) {
        case FileResult::Converted: return "converted";
        case FileResult::SourceNotFound: return "source-not-found";
        case FileResult::SourceUnreadable: return "source-unreadable";
        case FileResult::NotStandardMidi: return "not-standard-midi";
        case FileResult::UnsupportedFormat: return "unsupported-format";
        case FileResult::UnreadableMidi: return "unreadable-midi";
        case FileResult::EmptySong: return "empty-song";
        case FileResult::OutputFolderNotFound: return "output-folder-not-found";
        case FileResult::WriteFailed: return "write-failed";
        case FileResult::TempFileFailed: return "temp-file-failed";
        case FileResult::RenderFailed: return "render-failed";
        case FileResult::RenderStopped: return "render-stopped";
        case FileResult::EncodingFailed: return "encoding-failed";
        case FileResult::ResultExists: return "skipped";
        case FileResult::OutOfMemory: return "out-of-memory";
    }
    return "failed";
}

FileCause CauseOfErrno(int err) {
    switch (err) {
        // No error is kept apart from Other, which stands for a real error without a cause of its
        // own.
        case 0: return FileCause::None;
        // ENOTDIR means that a part of the path is a file, as in "a.mid/b.mid", so nothing can be
        // there either.
        case ENOENT:
        case ENOTDIR: return FileCause::NotFound;
        case EACCES:
        case EPERM: return FileCause::PermissionDenied;
        case ELOOP: return FileCause::SymlinkLoop;
        // EISDIR comes from opening a folder for writing, ENXIO for example from opening a socket.
        case EISDIR:
        case ENXIO: return FileCause::NotAFile;
        case EROFS: return FileCause::ReadOnly;
        // A used-up quota (EDQUOT) counts as a full disk, even when the disk itself has room left.
        case ENOSPC:
        case EDQUOT: return FileCause::DiskFull;
        case EFBIG: return FileCause::TooLarge;
        case ENAMETOOLONG: return FileCause::NameTooLong;
        // EIO, for one, ends here; the errno has to be kept beside the cause to tell such errors
        // apart.
        default: return FileCause::Other;
    }
}

}  // namespace kv
