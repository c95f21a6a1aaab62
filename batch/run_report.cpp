#include "batch/run_report.h"

#include <algorithm>
#include <utility>

#include "engine/midi_reader.h"
#include "engine/midi_writer.h"

OutcomeGroup GroupOf(FileResult result) {
    switch (result) {
        case FileResult::Converted: return OutcomeGroup::Converted;
        case FileResult::NotStandardMidi:
        case FileResult::UnsupportedFormat: return OutcomeGroup::Skipped;
        case FileResult::RenderStopped: return OutcomeGroup::NotReached;
        default: return OutcomeGroup::Failed;
    }
}

std::string ReasonText(const FileOutcome& outcome) {
    if (outcome.result == FileResult::Converted) return {};
    // The probe's detail names the format: "format 2 files are not supported".
    if (outcome.result == FileResult::UnsupportedFormat && outcome.detail.rfind("format ", 0) == 0)
        return outcome.detail + " files are not supported (only formats 0 and 1)";
    std::string text = DescribeFileResult(outcome.result);
    if (!outcome.detail.empty()) text += " (" + outcome.detail + ")";
    return text;
}

void RunReport::Add(const FileOutcome& outcome, std::vector<std::string> engineMessages) {
    FileReport file;
    file.source = outcome.source;
    file.output = outcome.output;
    file.result = outcome.result;
    file.group = GroupOf(outcome.result);
    file.reason = ReasonText(outcome);
    file.messages = std::move(engineMessages);
    // When the reader gave up and said why, its words are the reason.
    if (outcome.result == FileResult::UnreadableMidi && !file.messages.empty()) {
        file.reason = file.messages.front();
        file.messages.erase(file.messages.begin());
    }
    file.repairs = outcome.repairs;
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
    return macRomanToUtf8(message);
}

EngineMessageCollector::EngineMessageCollector(Engine& engine)
    : m_sink(engine, [this](const std::string& message, std::int32_t) {
          m_messages.push_back(PlainEngineMessage(message));
          return -1;
      }) {}

std::vector<std::string> EngineMessageCollector::Take() { return std::exchange(m_messages, {}); }
