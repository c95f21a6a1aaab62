/*
 * Puts results, failure causes, run ends and engine alerts into English phrases, and results into
 * fixed keys as well. ReasonText weighs the most: the cause first, then the result, adding the
 * path or detail where the outcome holds one. A case that lacks what it needs falls back on
 * DescribeFileResult's general phrase, so a failed file still gets a reason. The functions keep no
 * state of their own.
 */
#include "batch/failure_text.h"

#include "batch/run_steps.h"
#include "platform/mac_roman.h"

namespace kv {

// The general phrase, without path or detail. ReasonText and WriteCauseText build a std::string
// from the pointer, so no case may return null. The return after the switch serves a value outside
// the cases.
const char* DescribeFileResult(FileResult result) {
    switch (result) {
        case FileResult::Converted: return "converted";
        case FileResult::SourceNotFound: return CauseText(FailureCause::NotFound);
        case FileResult::SourceUnreadable: return "the file could not be opened";
        case FileResult::NotStandardMidi: return "not a Standard MIDI File";
        case FileResult::UnsupportedFormat: return "the MIDI file format is not supported (only 0 and 1)";
        case FileResult::UnreadableMidi: return "the MIDI file could not be read";
        case FileResult::EmptySong: return "the song holds no events";
        case FileResult::OutputFolderNotFound: return "output folder not found";
        case FileResult::WriteFailed: return "the result could not be written";
        case FileResult::TempFileFailed: return "no temporary file could be created";
        case FileResult::RenderFailed: return "the audio render failed";
        // Only a render is broken off in the middle of a file.
        case FileResult::Unfinished: return "the audio render was stopped";
        case FileResult::EncodingFailed: return "the MP3 encoding failed or was cancelled";
        case FileResult::ResultExists: return "skipped: the result exists";
        case FileResult::OutOfMemory: return "there is not enough memory for this song";
    }
    return "failed";
}

// A token rather than a sentence, for code that compares results. Two tokens differ from their
// enumerator's name: Unfinished gives "render-stopped" and ResultExists gives "skipped".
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
        case FileResult::Unfinished: return "render-stopped";
        case FileResult::EncodingFailed: return "encoding-failed";
        case FileResult::ResultExists: return "skipped";
        case FileResult::OutOfMemory: return "out-of-memory";
    }
    return "failed";
}

namespace {

// Why a result could not be written, as the save folder's owner would put it.
std::string WriteCauseText(const Failure& failure) {
    switch (failure.cause) {
        case FailureCause::ReadOnly: return "the save folder is read-only";
        case FailureCause::PermissionDenied: return "the save folder is read-only (permission denied)";
        case FailureCause::NotFound: return "the save folder is gone";
        // These two causes say nothing exact, so the system's detail is added: with "Input/output
        // error" the text is "the result could not be written (Input/output error)".
        case FailureCause::None:
        case FailureCause::Other:
            return std::string(DescribeFileResult(FileResult::WriteFailed)) +
                   (failure.detail.empty() ? "" : " (" + failure.detail + ")");
        // A cause that gets here must have words in CauseText, because a std::string cannot be
        // built from null. One without belongs with None and Other above.
        default: return CauseText(failure.cause);
    }
}

std::string Quoted(const std::filesystem::path& path) { return MessageText(path); }

}  // namespace

std::string ReasonText(const FileOutcome& outcome) {
    // What outcome.attempted holds depends on the failure: the temporary folder with
    // TempFolderFull, the result's own path with WriteFailed. That is why the full temporary
    // folder is dealt with before the switch, whatever the result.
    const Failure& failure = outcome.failure;
    // The temporary folder is named: the result's own folder may have had room.
    if (failure.cause == FailureCause::TempFolderFull && outcome.result != FileResult::Converted)
        return "the temporary folder (" + Quoted(outcome.attempted) + ") is full";
    switch (outcome.result) {
        case FileResult::Converted: return {};
        case FileResult::SourceNotFound:
        case FileResult::SourceUnreadable:
        case FileResult::NotStandardMidi:
            // CauseText gives null for a cause without words; the break then leads to the general
            // phrase at the end.
            if (const char* text = CauseText(failure.cause)) return text;
            break;
        // A declared format of 2 reads "format 2 files are not supported"; a code of 0 or 1 tells
        // nothing, so the general phrase is used.
        case FileResult::UnsupportedFormat:
            // The probe's code is the declared format (0 and 1 are supported).
            if (failure.libraryCode > 1) return "format " + std::to_string(failure.libraryCode) + " files are not supported";
            break;
        case FileResult::WriteFailed: {
            std::string text = WriteCauseText(failure);
            // With a read-only folder this ends as "the save folder is read-only (writing ...)".
            // RunLedger fills in attempted only for failures that concern the result's name, so
            // the path may be absent.
            if (!outcome.attempted.empty()) text += " (writing " + Quoted(outcome.attempted) + ")";
            return text;
        }
        case FileResult::OutputFolderNotFound:
            if (!outcome.attempted.empty()) return "the save folder does not exist (" + Quoted(outcome.attempted) + ")";
            break;
        case FileResult::TempFileFailed:
            // Here the cause goes in brackets after the general phrase instead of replacing it:
            // "not found" alone would not say that a temporary file was meant.
            if (const char* text = CauseText(failure.cause))
                return std::string(DescribeFileResult(outcome.result)) + " (" + text + ")";
            break;
        case FileResult::ResultExists:
            if (!outcome.output.empty()) return "its result is there already (" + Quoted(outcome.output) + ")";
            break;
        case FileResult::UnreadableMidi:
            // The reader's own words (WithEngineWords puts them here).
            if (!failure.detail.empty()) return failure.detail;
            break;
        case FileResult::RenderFailed:
            // The render's own words say it best ("the song is longer than 3 hours").
            if (!failure.detail.empty() && !outcome.attempted.empty())
                return failure.detail + " (writing " + Quoted(outcome.attempted) + ")";
            if (!failure.detail.empty()) return failure.detail;
            break;
        default: break;
    }
    // Reached by results without a case of their own, such as EmptySong or OutOfMemory, and by the
    // cases above that broke off for want of a cause, path or detail.
    std::string text = DescribeFileResult(outcome.result);
    if (!failure.detail.empty()) text += " (" + failure.detail + ")";
    return text;
}

// The line is a clause without capital or full stop, to be set into other text; the heading is a
// whole sentence. Both point to literals, so nobody has to free them.
RunEndWords RunEndText(RunEnd end) {
    switch (end) {
        case RunEnd::Cancelled: return {"the run was interrupted", "The run was cancelled."};
        case RunEnd::RenderStopped:
            return {"the run ended: the audio render was stopped", "The run ended: the audio render was stopped."};
        case RunEnd::EncodingStopped:
            return {"the run ended: an MP3 file could not be made", "The run ended: an MP3 file could not be made."};
        case RunEnd::EngineFailed:
            return {"the run ended: out of memory", "The MIDI engine ran out of memory; Korvanto has to quit."};
        // Both pointers are null for these ends, so a caller must test them before printing.
        case RunEnd::Completed:
        case RunEnd::Declined: break;
    }
    return {nullptr, nullptr};
}

std::string PlainEngineMessage(const EngineAlert& alert) {
    switch (alert.cause) {
        case EngineCause::MissingTrackHeader:
            return "a track is missing where the header promises one (the file is cut short or damaged)";
        case EngineCause::SongTooLong: return "the song is too long for the MIDI engine";
        case EngineCause::TooManyTracks: return "the song has more tracks than a MIDI file can hold (65535)";
        case EngineCause::OutOfMemory: return "the MIDI engine ran out of memory";
        case EngineCause::Quitting: return "Korvanto has to quit";
        case EngineCause::Unknown: return "an unexpected error in the MIDI engine";
        case EngineCause::Refused: {
            // The refusal's text names the file in the engine's 8-bit text, which cannot hold
            // every name (a Japanese name comes out as question marks): the file's own line or
            // row names it, so only why is said.
            std::string text = MacRomanToUtf8(alert.detail);
            // Takes off one full stop so that the text can stand inside a longer line. An empty
            // text does not end with a stop, so pop_back is not called on it.
            if (text.ends_with('.')) text.pop_back();
            return text;
        }
        case EngineCause::None:
        case EngineCause::Stopped:
        case EngineCause::FileFailed:
        case EngineCause::Declined: break;
    }
    // Causes without a wording here show the whole message, its full stop included.
    return MacRomanToUtf8(alert.message);
}

}  // namespace kv
