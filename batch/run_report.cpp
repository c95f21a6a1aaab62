#include "batch/run_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "batch/printable_text.h"
#include "batch/run_steps.h"
#include "engine/midi_reader.h"
#include "engine/midi_writer.h"

namespace kv {

OutcomeGroup GroupOf(FileResult result) {
    switch (result) {
        case FileResult::Converted: return OutcomeGroup::Converted;
        case FileResult::NotStandardMidi:
        case FileResult::UnsupportedFormat:
        case FileResult::ResultExists: return OutcomeGroup::Skipped;
        case FileResult::RenderStopped: return OutcomeGroup::NotReached;
        default: return OutcomeGroup::Failed;
    }
}

namespace {

// The system's cause in plain words, or nothing for a cause without words of its own.
const char* CauseText(FileCause cause) {
    switch (cause) {
        case FileCause::NotFound: return "file not found";
        case FileCause::PermissionDenied: return "permission denied";
        case FileCause::SymlinkLoop: return "too many levels of symbolic links";
        case FileCause::NotAFile: return "not a file";
        case FileCause::ReadOnly: return "the file system is read-only";
        case FileCause::DiskFull: return "the disk is full";
        case FileCause::TooLarge: return "the file is larger than the system allows";
        case FileCause::NameTooLong: return "the name is too long";
        case FileCause::WriteProtected: return "the original is write-protected";
        case FileCause::TempFolderFull: return "the temporary folder is full";
        case FileCause::None:
        case FileCause::Other: break;
    }
    return nullptr;
}

// Why a result could not be written, as the save folder's owner would put it.
std::string WriteCauseText(const FileOutcome& outcome) {
    switch (outcome.cause) {
        case FileCause::ReadOnly: return "the save folder is read-only";
        case FileCause::PermissionDenied: return "the save folder is read-only (permission denied)";
        case FileCause::NotFound: return "the save folder is gone";
        case FileCause::None:
        case FileCause::Other:
            return std::string(DescribeFileResult(FileResult::WriteFailed)) +
                   (outcome.detail.empty() ? "" : " (" + outcome.detail + ")");
        default: return CauseText(outcome.cause);
    }
}

std::string Quoted(const std::filesystem::path& path) { return MessageText(path); }

}  // namespace

std::string ReasonText(const FileOutcome& outcome) {
    // The temporary folder is named: the result's own folder may have had room.
    if (outcome.cause == FileCause::TempFolderFull && outcome.result != FileResult::Converted)
        return "the temporary folder (" + Quoted(outcome.attempted) + ") is full";
    switch (outcome.result) {
        case FileResult::Converted: return {};
        case FileResult::SourceNotFound:
        case FileResult::SourceUnreadable:
        case FileResult::NotStandardMidi:
            if (const char* text = CauseText(outcome.cause)) return text;
            break;
        case FileResult::UnsupportedFormat:
            // The probe's detail names the format: "format 2".
            if (outcome.detail.rfind("format ", 0) == 0) return outcome.detail + " files are not supported";
            break;
        case FileResult::WriteFailed: {
            std::string text = WriteCauseText(outcome);
            if (!outcome.attempted.empty()) text += " (writing " + Quoted(outcome.attempted) + ")";
            return text;
        }
        case FileResult::OutputFolderNotFound:
            if (!outcome.attempted.empty()) return "the save folder does not exist (" + Quoted(outcome.attempted) + ")";
            break;
        case FileResult::TempFileFailed:
            if (const char* text = CauseText(outcome.cause))
                return std::string(DescribeFileResult(outcome.result)) + " (" + text + ")";
            break;
        case FileResult::ResultExists:
            if (!outcome.output.empty()) return "its result is there already (" + Quoted(outcome.output) + ")";
            break;
        case FileResult::UnreadableMidi:
            // The reader's own words (WithEngineWords puts them here).
            if (!outcome.detail.empty()) return outcome.detail;
            break;
        case FileResult::RenderFailed:
            // The render's own words say it best ("the song is longer than 3 hours").
            if (!outcome.detail.empty() && !outcome.attempted.empty())
                return outcome.detail + " (writing " + Quoted(outcome.attempted) + ")";
            if (!outcome.detail.empty()) return outcome.detail;
            break;
        default: break;
    }
    std::string text = DescribeFileResult(outcome.result);
    if (!outcome.detail.empty()) text += " (" + outcome.detail + ")";
    return text;
}

FileOutcome WithEngineWords(FileOutcome outcome, std::vector<std::string>& messages) {
    if (outcome.result == FileResult::UnreadableMidi && outcome.detail.empty() && !messages.empty()) {
        outcome.detail = std::move(messages.front());
        messages.erase(messages.begin());
    }
    return outcome;
}

void RunReport::Add(const FileOutcome& given, std::vector<std::string> engineMessages) {
    const FileOutcome outcome = WithEngineWords(given, engineMessages);
    FileReport file;
    file.source = outcome.source;
    file.output = outcome.output;
    file.result = outcome.result;
    file.group = GroupOf(outcome.result);
    file.reason = ReasonText(outcome);
    file.messages = std::move(engineMessages);
    file.repairs = outcome.repairs;
    for (std::string& line : RenderLossLines(outcome.renderLoss)) file.messages.push_back(std::move(line));
    file.seconds = outcome.seconds;
    file.renderedAs = RenderModeLine(outcome);
    file.jsonLine = JsonReportLine(outcome, outcome.source.native());
    m_files.push_back(std::move(file));
}

void RunReport::Finish(const BatchSummary& summary, bool cancelled) {
    m_end = summary.end;
    m_cancelled = cancelled;
    // The encoder reports a cancel the user asked for as a failed encoding.
    if (cancelled && !m_files.empty() && m_files.back().result == FileResult::EncodingFailed) {
        m_files.back().group = OutcomeGroup::NotReached;
        m_files.back().reason = "the run was cancelled";
    }
}

bool RunReport::AllClean() const {
    return notReached() == 0 && std::none_of(m_files.begin(), m_files.end(), [](const FileReport& f) {
               return f.Noteworthy();
           });
}

std::size_t RunReport::Count(OutcomeGroup group) const {
    return std::size_t(std::count_if(m_files.begin(), m_files.end(),
                                     [group](const FileReport& f) { return f.group == group; }));
}

std::string RunReport::CountsLine() const {
    std::string line = std::to_string(converted()) + " converted, " + std::to_string(failed()) + " failed, " +
                       std::to_string(skipped()) + " skipped";
    if (notReached() > 0) line += ", " + std::to_string(notReached()) + " not reached";
    return line;
}

namespace {

// "1:23.4", "12:03.0", or "1:02:03.0" past an hour.
std::string SongTime(double seconds) {
    const auto tenths = static_cast<long long>(std::max(0.0, seconds) * 10 + 0.5);
    const long long s = tenths / 10, m = s / 60, h = m / 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", h, m % 60, s % 60, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", m, s % 60, tenths % 10);
    return text;
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void AppendJsonString(std::string& out, const std::string& utf8) {
    out += '"';
    for (const unsigned char c : MessageText(utf8)) {  // UTF-8, bad bytes replaced
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

template <typename Items, typename Text>
void AppendJsonList(std::string& out, const char* key, const Items& items, Text text) {
    out += ", \"";
    out += key;
    out += "\": [";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, text(item));
    }
    out += ']';
}

// A name, and when it is not UTF-8 (which JSON cannot hold) its bytes in hexadecimal as well.
void AppendJsonName(std::string& out, const char* key, const std::string& name) {
    out += '"';
    out += key;
    out += "\": ";
    AppendJsonString(out, name);
    if (!IsUtf8(name)) out += ", \"" + std::string(key) + "_bytes\": \"" + HexBytes(name) + "\"";
}

struct JsonFields {
    std::string source;
    std::string output;  // empty: null
    const char* result = "";
    std::string reason;  // empty: null
    std::vector<std::string> repairs, losses, soundFonts;
    std::vector<std::filesystem::path> stems;
    double seconds = 0;
};

std::string JsonLine(const JsonFields& f) {
    const auto same = [](const std::string& s) { return s; };
    std::string line = "{";
    AppendJsonName(line, "source", f.source);
    if (f.output.empty()) {
        line += ", \"output\": null";
    } else {
        line += ", ";
        AppendJsonName(line, "output", f.output);
    }
    line += ", \"result\": \"";
    line += f.result;
    line += "\", \"reason\": ";
    if (f.reason.empty())
        line += "null";
    else
        AppendJsonString(line, f.reason);
    AppendJsonList(line, "repairs", f.repairs, same);
    AppendJsonList(line, "losses", f.losses, same);
    AppendJsonList(line, "soundfonts", f.soundFonts, same);
    // A song split by instrument names its stems.
    if (!f.stems.empty())
        AppendJsonList(line, "stems", f.stems, [](const std::filesystem::path& p) { return p.native(); });
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", f.seconds < 0 ? 0.0 : f.seconds);
    line += ", \"seconds\": ";
    line += seconds;
    line += "}";
    return line;
}

}  // namespace

std::vector<std::string> RenderLossLines(const RenderLoss& loss) {
    std::vector<std::string> lines;
    if (loss.stolenNotes > 0)
        lines.push_back("the synthesiser ran out of voices: " + Count(loss.stolenNotes, "note", "notes") +
                        " came while every voice was busy (cut short or left out), from " + SongTime(loss.stolenFromSeconds) +
                        " on (raise the polyphony)");
    if (loss.clippedSamples > 0)
        lines.push_back(Count(loss.clippedSamples, "sample", "samples") + " clipped, from " +
                        SongTime(loss.clippedFromSeconds) + " on: lower the level (gain) or normalise");
    if (loss.sharedPorts > 0)
        lines.push_back(Count(loss.sharedPorts, "MIDI port", "MIDI ports") +
                        " past the synthesiser's 16 shared the channels of the first 16 (a part on port n plays on "
                        "port n mod 16)");
    return lines;
}

std::string JsonReportLine(const FileOutcome& outcome, const std::string& source) {
    JsonFields f;
    f.source = source;
    f.output = outcome.output.native();
    f.result = FileResultKey(outcome.result);
    if (outcome.result != FileResult::Converted) f.reason = ReasonText(outcome);
    f.repairs = outcome.repairs;
    f.losses = RenderLossLines(outcome.renderLoss);
    f.soundFonts = outcome.soundFonts;
    f.stems = outcome.stems;
    f.seconds = outcome.seconds;
    return JsonLine(f);
}

std::string ReportJsonLine(const FileReport& file) { return file.jsonLine; }

std::string NotReachedJsonLine(const std::filesystem::path& source) {
    JsonFields f;
    f.source = source.native();
    f.result = "not-reached";
    f.reason = "the run ended before it was done";
    return JsonLine(f);
}

std::string RenderModeLine(const FileOutcome& outcome) {
    if (outcome.renderMode.empty()) return {};
    return (outcome.renderMode == "XG" ? "rendered as an " : "rendered as a ") + outcome.renderMode + " file";
}

std::string PlainEngineMessage(const std::string& message) {
    struct Plain {
        const char* engine;
        const char* plain;
    };
    static constexpr Plain kPlain[] = {
        {kMissingTrackHeaderMessage, "a track is missing where the header promises one (the file is cut short or damaged)"},
        {kSongTooLongMessage, "the song is too long for the MIDI engine"},
        {kTooManyTracksMessage, "the song has more tracks than a MIDI file can hold (65535)"},
        {"Fatal error! Out of memory!", "the MIDI engine ran out of memory"},
        {"Application will quit!", "Korvanto has to quit"},
        {"Unknown exception - no info", "an unexpected error in the MIDI engine"},
    };
    for (const Plain& p : kPlain)
        if (message == p.engine) return p.plain;
    // A refusal names the file in the engine's 8-bit text, which cannot hold every name (a
    // Japanese name comes out as question marks): the file's own line or row names it, so only
    // why is said.
    constexpr std::string_view kRefusal = "Can't convert \"";
    if (message.starts_with(kRefusal)) {
        const std::size_t why = message.rfind("\": ");
        if (why != std::string::npos && why >= kRefusal.size()) {
            std::string text = macRomanToUtf8(message.substr(why + 3));
            if (text.ends_with('.')) text.pop_back();
            return text;
        }
    }
    return macRomanToUtf8(message);
}

EngineMessageCollector::EngineMessageCollector(Engine& engine)
    : m_sink(engine, [this](const std::string& message, std::int32_t) {
          m_messages.push_back(PlainEngineMessage(message));
          return -1;
      }) {}

std::vector<std::string> EngineMessageCollector::Take() { return std::exchange(m_messages, {}); }

}  // namespace kv
