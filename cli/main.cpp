// korvanto-batch: the batch runs of the window for scripts and servers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/converter.h"
#include "batch/run_report.h"
#include "batch/run_steps.h"
#include "build_info.h"
#include "cli/cli_options.h"
#include "cli/interrupt.h"
#include "cli/source_list.h"
#include "cli/stderr_progress.h"
#include "cli/version_text.h"
#include "batch/song_engine.h"
#include "engine/engine.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& text) { std::fprintf(stderr, "korvanto-batch: %s\n", text.c_str()); }

int UsageError(const std::string& text) {
    Complain(text);
    std::fputs("Try 'korvanto-batch --help' for more information.\n", stderr);
    return kExitUsage;
}

bool InterruptedNow() { return InterruptSignal() != 0; }

const char* EndText(RunEnd end) {
    switch (end) {
        case RunEnd::Cancelled: return "the run was interrupted";
        case RunEnd::RenderStopped: return "the run ended: the audio render was stopped";
        case RunEnd::EncodingStopped: return "the run ended: an MP3 file could not be made";
        case RunEnd::EngineFailed: return "the run ended: out of memory";
        default: return "";
    }
}

// The run's options, before each group of sources sets its output folder.
BatchOptions RunOptions(const CliOptions& cli) {
    BatchOptions options;
    options.saveInSourceFolder = cli.sourceFolder;
    options.overwriteFiles = cli.overwrite;
    options.probeSources = true;
    options.audio = cli.audio;
    return options;
}

// What keeps an audio run from starting, worded for the user; empty when nothing does.
std::string AudioProblem(const kv::ConverterStart& start, const CliOptions& cli) {
    if (*cli.format == kv::OutputFormat::Mp3 && !start.mp3Available)
        return "MP3 output needs the LAME library (libmp3lame.so.0), which was not found";
    if (!start.synthesizerStarted) return SoundFontIssueText(SoundFontIssue::NotStarted, {});
    if (start.soundFontFailure != SoundFontIssue::None)
        return "cannot use the SoundFont \"" + cli.soundFont + "\": " + SoundFontIssueText(start.soundFontFailure, cli.soundFont);
    if (!start.synthesizerReady) return SoundFontIssueText(start.synthesizerIssue, start.soundFontPath);
    return {};
}

// The converter for the run, or the exit status when it cannot be had (reported).
std::unique_ptr<kv::Converter> StartConverter(const CliOptions& cli, int* exitStatus) {
    kv::ConverterSetup setup;
    setup.synthesizer = kv::IsAudio(*cli.format);
    setup.soundFont = cli.soundFont;
    setup.loadSoundFontAtStart = true;
    kv::ConverterStart start;
    std::unique_ptr<kv::Converter> converter = kv::Converter::Start(setup, &start);
    if (!converter) {
        Complain("the MIDI engine could not start (out of memory)");
        *exitStatus = kExitFailed;
        return nullptr;
    }
    if (setup.synthesizer) {
        if (const std::string problem = AudioProblem(start, cli); !problem.empty()) {
            Complain(problem);
            *exitStatus = cli.soundFont.empty() ? kExitFailed : kExitUsage;
            return nullptr;
        }
    }
    return converter;
}

// One line per file: the result's path, or why there is none; with -v the repairs below it.
void ReportFile(StderrProgressHost& host, const CliOptions& cli, const FileOutcome& outcome) {
    const std::string source = MessageText(outcome.source);
    if (outcome.result == FileResult::Converted) {
        if (!cli.quiet) host.PrintLine(source + " -> " + MessageText(outcome.output));
    } else {
        host.PrintLine(source + ": " + ReasonText(outcome));
    }
    if (cli.verbose)
        for (const std::string& repair : outcome.repairs) host.PrintLine("    " + repair);
}

// Runs every group of sources in order; the account of all of them.
RunReport RunBatch(const kv::Converter& converter, const CliOptions& cli, const std::vector<SourceGroup>& groups,
                   std::size_t total) {
    StderrProgressHost host(stderr, !cli.quiet && ::isatty(STDERR_FILENO) == 1, &InterruptedNow);
    // Engine messages read as they would without a sink, but move a progress line aside first.
    ScopedEngineAlertSink alerts(converter.engine().engine(), [&host](const std::string& message, std::int32_t) {
        host.PrintLine("Korvanto: " + macRomanToUtf8(message));
        return -1;
    });
    RunReport account(total);
    BatchOptions options = RunOptions(cli);
    BatchSummary summary;
    for (const SourceGroup& group : groups) {
        if (!cli.sourceFolder) {
            // A sub-folder made again under the output folder for the files of a tree.
            std::error_code ec;
            fs::create_directories(group.outputFolder, ec);
            options.saveFolder = group.outputFolder;
        }
        summary = converter.Run(*cli.format, group.sources, options, host, [&](const FileOutcome& outcome) {
            account.Add(outcome);
            ReportFile(host, cli, outcome);
        });
        if (summary.end != RunEnd::Completed || InterruptSignal() != 0) break;
    }
    host.ClearProgressLine();
    account.Finish(summary, InterruptSignal() != 0);
    if (!cli.quiet) host.PrintLine(account.CountsLine());
    return account;
}

int ExitStatusAfter(const RunReport& account) {
    const std::size_t left = account.total() - account.converted();
    if (const int signal = InterruptSignal(); signal != 0) {
        Complain(std::string("interrupted; ") + std::to_string(left) + " file(s) not converted");
        return 128 + signal;
    }
    if (account.end() != RunEnd::Completed) {
        Complain(std::string(EndText(account.end())) + "; " + std::to_string(left) + " file(s) not converted");
        return kExitFailed;
    }
    return account.converted() == account.total() ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char* argv[]) {
    const CliParse parse = ParseCommandLine(argc, argv);
    const CliOptions& cli = parse.options;
    if (!parse.error.empty()) return UsageError(parse.error);
    if (cli.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (cli.version) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitOk;
    }
    std::optional<fs::path> outputFolder;
    if (!cli.sourceFolder) {
        outputFolder = AbsoluteArgument(cli.outputFolder.empty() ? std::string(".") : cli.outputFolder);
        std::error_code ec;
        fs::create_directories(*outputFolder, ec);
        if (!fs::is_directory(*outputFolder, ec)) return UsageError("not a folder and cannot be made: " + cli.outputFolder);
    }
    const std::vector<SourceGroup> groups = GroupSources(cli.files, cli.recursive, outputFolder);
    std::size_t total = 0;
    for (const SourceGroup& group : groups) total += group.sources.size();
    if (total == 0) {
        Complain("no MIDI files found in the folders given");
        return kExitFailed;
    }

    InstallInterruptHandlers();
    int exitStatus = kExitOk;
    const std::unique_ptr<kv::Converter> converter = StartConverter(cli, &exitStatus);
    if (!converter) return exitStatus;
    return ExitStatusAfter(RunBatch(*converter, cli, groups, total));
}
