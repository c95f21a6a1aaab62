#pragma once
// What a batch run is told and what it reports back, for the window and the command line alike.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/conversion_report.h"

constexpr const char* kBatchCaption = "Korvanto";

struct BatchOptions {
    // 0 "MIDI Format 0", 1 "MIDI Format 1", 2 "AIFF", 3 "MP3".
    int processType = 1;
    std::wstring saveFolder;
    bool saveInSourceFolder = false;
    bool overwriteFiles = false;
    // Pause before each file; the window gives the user time to see the progress.
    int pauseMs = 0;
    // Test each source's header before reading it and report what fails it. The window's list
    // holds only files that passed already; the command line takes any file.
    bool probeSources = false;
};

enum class FileResult {
    Converted,
    SourceNotFound,      // the source path names nothing
    NotStandardMidi,     // the header probe refused it
    UnsupportedFormat,   // a header of a format other than 0 or 1
    UnreadableMidi,      // the reader gave up on it
    EmptySong,           // read, but no track holds an event: there is nothing to write
    OutputFolderNotFound,
    WriteFailed,         // no room, no permission, or the writer failed; nothing was replaced
    TempFileFailed,      // the temporary folder took no file
    RenderFailed,
    RenderStopped,       // the user stopped the render: the run ends
    EncodingFailed,      // the MP3 encoding failed or was cancelled: the run ends
};

struct FileOutcome {
    std::size_t index = 0;
    std::wstring source;
    FileResult result = FileResult::Converted;
    // The result's path, when one was written.
    std::wstring output;
    // Extra detail: the system's reason for a failed write, the declared format, a status.
    std::string detail;
    // What the engine repaired in the song, or could not keep.
    ConversionReport repairs;
};

// Called once for every file the run takes on, right after it was done.
using FileOutcomeSink = std::function<void(const FileOutcome&)>;

enum class RunEnd {
    Completed,
    Declined,        // the user said No to the overwrite question: nothing was touched
    Cancelled,       // the user confirmed a cancel
    RenderStopped,
    EncodingStopped,
    EngineFailed,    // the engine ran out of memory and asked the program to quit
};

struct BatchSummary {
    RunEnd end = RunEnd::Completed;
    std::size_t converted = 0;
    std::size_t failed = 0;
};

// Short English reason for a per-file line.
const char* DescribeFileResult(FileResult result);

// One short English line per kind of change in the account ("closed 2 hanging notes"); none
// when nothing changed.
std::vector<std::string> DescribeRepairs(const ConversionReport& report);
