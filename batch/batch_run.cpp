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

std::vector<std::string> DescribeRepairs(const ConversionReport& report) {
    std::vector<std::string> lines;
    auto add = [&lines](std::size_t n, const char* what, const char* one, const char* many) {
        if (n > 0) lines.push_back(std::string(what) + " " + std::to_string(n) + " " + (n == 1 ? one : many));
    };
    add(report.hangingNotesClosed, "closed", "hanging note (it had no note-off)", "hanging notes (they had no note-off)");
    add(report.orphanNoteOffsRemoved, "removed", "note-off that ended no note", "note-offs that ended no note");
    add(report.duplicatesRemoved, "removed", "duplicate sent twice at one instant", "duplicates sent twice at one instant");
    add(report.sysExLeftOut, "left out", "system exclusive message with data bytes above 7F",
        "system exclusive messages with data bytes above 7F");
    add(report.eventsCutOff, "left out", "event cut off by the end of its track", "events cut off by the end of their tracks");
    return lines;
}
