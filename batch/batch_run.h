#pragma once
// What a batch run is told and what it reports back, for the window and the command line alike.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_settings.h"
#include "platform/failure.h"

namespace kv {

constexpr const char* kBatchCaption = "Korvanto";

constexpr unsigned kJobsPerProcessor = 0;

struct BatchOptions {
    std::filesystem::path saveFolder;
    // Folders kept under saveFolder: the results of the sources in a folder named here go into
    // its sub-folder of saveFolder (a folder tree made again); other sources go into saveFolder.
    std::map<std::filesystem::path, std::filesystem::path> subFolders;
    bool saveInSourceFolder = false;
    bool overwriteFiles = false;
    // Told before each file is taken on, with its index in the sources: the window shows
    // "File 12 of 400" and the name. Empty: nobody listens.
    std::function<void(std::size_t index)> onFileStart;
    // Test each source's header before reading it and report what fails it. The window's list
    // holds only files that passed already; the command line takes any file.
    bool probeSources = false;
    // How audio results sound and are encoded.
    kv::AudioSettings audio;
    // Files converted at the same time, each by a worker of its own; kJobsPerProcessor: one per
    // processor this process may use. Results, their names, the reports and their order are
    // those of converting one file after the other.
    unsigned jobs = 1;
    // Leave a source alone when its result is there already (ExistingResultFor).
    bool skipExisting = false;
    // Set from elsewhere (a signal handler, another thread) when the run is to end: it stops
    // as soon as it can, even in the middle of a file, and cleans up as a stop does.
    const std::atomic<bool>* stopFlag = nullptr;
};

enum class FileResult {
    Converted,
    SourceNotFound,      // the source path names nothing
    SourceUnreadable,    // it is there, but the system refuses to open it (the cause says why)
    NotStandardMidi,     // the header probe refused it
    UnsupportedFormat,   // a header of a format other than 0 or 1
    UnreadableMidi,      // the reader gave up on it
    EmptySong,           // read, but no track holds an event: there is nothing to write
    OutputFolderNotFound,
    WriteFailed,         // no room, no permission, or the writer failed; nothing was replaced
    TempFileFailed,      // the temporary folder took no file
    RenderFailed,
    // Broken off before it was done (its render stopped): neither converted nor failed. Why the
    // run ended there is the run's to say (RunEnd), not the file's.
    Unfinished,
    EncodingFailed,      // the MP3 encoder failed, or its encoding was cancelled
    ResultExists,        // skipped: its result is there already
    OutOfMemory,         // the song needs more memory than there is: this file fails alone
};

// What the system said when a file could not be read or written: the cause behind a result.
using FileCause = FailureCause;

// What the render of an audio result lost on its way, for the file's account: notes that cut
// sounding ones short because every voice was busy, and samples held at full scale.
struct RenderLoss {
    std::uint64_t stolenNotes = 0;
    double stolenFromSeconds = 0;
    std::uint64_t clippedSamples = 0;
    double clippedFromSeconds = 0;
    // MIDI ports past the synthesiser's 16, whose parts shared the channels of the first 16
    // (port n plays on port n mod 16).
    unsigned sharedPorts = 0;
    bool operator==(const RenderLoss&) const = default;
};

struct FileOutcome {
    std::size_t index = 0;
    std::filesystem::path source;
    FileResult result = FileResult::Converted;
    // The result's path, when one was written: the mix, or the folder of the stems.
    std::filesystem::path output;
    // The stems written (one file per instrument), in channel order.
    std::vector<std::filesystem::path> stems;
    // Why it failed: the system's cause with its errno when a file operation failed, and the
    // detail (the system's or the library's words, the declared format, the render's reason).
    Failure failure;
    // The result's path that could not be written (or the folder, when no name was reached).
    std::filesystem::path attempted;
    // What the engine repaired in the song, one plain line each, when it reports it.
    std::vector<std::string> repairs;
    RenderLoss renderLoss;
    // The synthesiser mode the file's own messages set for its render ("GS"); empty when it set
    // none and rendered in the default mode.
    std::string renderMode;
    // The SoundFonts an audio result was rendered with, the first with priority (a song's own first).
    std::vector<std::string> soundFonts;
    // How long the conversion took (the move into place not counted).
    double seconds = 0;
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
    std::size_t skipped = 0;  // ResultExists
    std::size_t unfinished = 0;  // broken off by the run's end
};

// Short English reason for a per-file line.
const char* DescribeFileResult(FileResult result);
// A fixed word for machine-read reports ("converted", "write-failed", "skipped" ...).
const char* FileResultKey(FileResult result);

}  // namespace kv
