// korvanto-batch: the batch runs of the window for scripts and servers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/convert_audio.h"
#include "batch/convert_midi.h"
#include "batch/run_report.h"
#include "batch/run_steps.h"
#include "build_info.h"
#include "cli/audio_setup.h"
#include "cli/cli_options.h"
#include "cli/interrupt.h"
#include "cli/source_list.h"
#include "cli/stderr_progress.h"
#include "engine/engine_alert.h"
#include "engine/engine_state.h"
#include "engine/instrument_names.h"
#include "platform/paths.h"

namespace {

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
        std::printf("korvanto-batch %s\n", KV_VERSION_STRING);
        return kExitOk;
    }

    BatchOptions options;
    options.processType = cli.processType;
    options.saveInSourceFolder = cli.sourceFolder;
    options.overwriteFiles = cli.overwrite;
    options.probeSources = true;
    std::optional<std::filesystem::path> outputFolder;
    if (!cli.sourceFolder) {
        outputFolder = AbsoluteArgument(cli.outputFolder.empty() ? std::string(".") : cli.outputFolder);
        std::error_code ec;
        std::filesystem::create_directories(*outputFolder, ec);
        if (!std::filesystem::is_directory(*outputFolder, ec))
            return UsageError("not a folder and cannot be made: " + cli.outputFolder);
    }
    const std::vector<SourceGroup> groups = GroupSources(cli.files, cli.recursive, outputFolder);
    std::size_t total = 0;
    for (const SourceGroup& group : groups) total += group.sources.size();
    if (total == 0) {
        Complain("no MIDI files found in the folders given");
        return kExitFailed;
    }

    InstallInterruptHandlers();
    fillInstrumentNames();
    if (!startEngine()) {
        Complain("the MIDI engine could not start (out of memory)");
        return kExitFailed;
    }
    struct EngineStop {
        ~EngineStop() { stopEngine(); }
    } engineStop;

    const bool audio = options.processType >= 2;
    AudioSetup audioSetup;
    if (audio) {
        std::string problem;
        if (!audioSetup.Start(cli.soundFont, options.processType == 3, &problem)) {
            Complain(problem);
            return cli.soundFont.empty() ? kExitFailed : kExitUsage;
        }
    }

    StderrProgressHost host(stderr, !cli.quiet && ::isatty(STDERR_FILENO) == 1, &InterruptedNow);
    // Engine messages read as they would without a sink, but move a progress line aside first.
    ScopedEngineAlertSink alerts([&host](const std::string& message, std::int32_t) {
        host.PrintLine("Korvanto: " + macRomanToUtf8(message));
        return -1;
    });
    RunReport account(total);
    auto report = [&](const FileOutcome& outcome) {
        account.Add(outcome);
        const std::string source = MessageText(outcome.source);
        if (outcome.result == FileResult::Converted) {
            if (!cli.quiet) host.PrintLine(source + " -> " + MessageText(outcome.output));
        } else {
            std::string line = source + ": " + DescribeFileResult(outcome.result);
            if (!outcome.detail.empty()) line += " (" + outcome.detail + ")";
            host.PrintLine(line);
        }
        if (cli.verbose)
            for (const std::string& repair : outcome.repairs) host.PrintLine("  repaired: " + repair);
    };
    BatchSummary summary;
    for (const SourceGroup& group : groups) {
        std::vector<std::wstring> sources;
        sources.reserve(group.sources.size());
        for (const std::filesystem::path& source : group.sources) sources.push_back(FromPlatformString(source.string()));
        if (!cli.sourceFolder) {
            // A sub-folder made again under the output folder for the files of a tree.
            std::error_code ec;
            std::filesystem::create_directories(group.outputFolder, ec);
            options.saveFolder = FromPlatformString(group.outputFolder.string());
        }
        summary = audio ? ConvertListToAudio(sources, options, host, report)
                        : ConvertListToMidi(sources, options, host, report);
        if (summary.end != RunEnd::Completed || InterruptSignal() != 0) break;
    }
    host.ClearProgressLine();
    account.Finish(summary, InterruptSignal() != 0);
    if (!cli.quiet) host.PrintLine(account.CountsLine());

    if (const int signal = InterruptSignal(); signal != 0) {
        Complain(std::string("interrupted; ") + std::to_string(total - account.converted()) + " file(s) not converted");
        return 128 + signal;
    }
    if (summary.end != RunEnd::Completed) {
        Complain(std::string(EndText(summary.end)) + "; " + std::to_string(total - account.converted()) +
                 " file(s) not converted");
        return kExitFailed;
    }
    return account.converted() == total ? kExitOk : kExitFailed;
}
