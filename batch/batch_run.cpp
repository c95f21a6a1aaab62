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
    }
    return "failed";
}
