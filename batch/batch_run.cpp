#include "batch/batch_run.h"

const char* DescribeFileResult(FileResult result) {
    switch (result) {
        case FileResult::Converted: return "converted";
        case FileResult::SourceNotFound: return "file not found";
        case FileResult::NotStandardMidi: return "not a Standard MIDI File";
        case FileResult::UnsupportedFormat: return "MIDI file format not supported (only 0 and 1)";
        case FileResult::UnreadableMidi: return "the MIDI file could not be read";
        case FileResult::EmptySong: return "the song holds no events";
        case FileResult::OutputFolderNotFound: return "output folder not found";
        case FileResult::WriteFailed: return "the result could not be written";
        case FileResult::TempFileFailed: return "no temporary file could be created";
        case FileResult::RenderFailed: return "the audio render failed";
        case FileResult::RenderStopped: return "the audio render was stopped";
        case FileResult::EncodingFailed: return "the MP3 encoding failed or was cancelled";
        case FileResult::ResultExists: return "skipped: the result exists";
    }
    return "failed";
}

const char* FileResultKey(FileResult result) {
    switch (result) {
        case FileResult::Converted: return "converted";
        case FileResult::SourceNotFound: return "source-not-found";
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
    }
    return "failed";
}
