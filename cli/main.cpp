// korvanto-batch: the batch runs of the window for scripts and servers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/convert_audio.h"
#include "batch/convert_midi.h"
#include "batch/run_steps.h"
#include "build_info.h"
#include "cli/audio_setup.h"
#include "cli/cli_options.h"
#include "cli/interrupt.h"
#include "cli/stderr_progress.h"
#include "engine/engine.h"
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

// An absolute path for a command-line argument, with "." parts dropped ("./a.mid" -> "/cwd/a.mid").
std::string Absolute(const std::string& arg) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(arg, ec);
    const std::string raw = ec ? arg : abs.string();
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t j = raw.find('/', i);
        if (j == std::string::npos) j = raw.size();
        const std::string part = raw.substr(i, j - i);
        if (!part.empty() && part != ".") out += "/" + part;
        i = j + 1;
    }
    return out.empty() ? std::string("/") : out;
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
    options.pauseMs = 0;
    options.probeSources = true;
    if (!cli.sourceFolder) {
        const std::string folder = Absolute(cli.outputFolder.empty() ? std::string(".") : cli.outputFolder);
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) return UsageError("not a folder: " + cli.outputFolder);
        options.saveFolder = FromPlatformString(folder);
    }
    std::vector<std::wstring> sources;
    sources.reserve(cli.files.size());
    for (const std::string& file : cli.files) sources.push_back(FromPlatformString(Absolute(file)));

    InstallInterruptHandlers();
    const std::unique_ptr<Engine> engine = Engine::start();
    if (!engine) {
        Complain("the MIDI engine could not start (out of memory)");
        return kExitFailed;
    }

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
    ScopedEngineAlertSink alerts(*engine, [&host](const std::string& message, std::int32_t) {
        host.PrintLine("Korvanto: " + macRomanToUtf8(message));
        return -1;
    });
    auto printRepairs = [&](const FileOutcome& outcome) {
        if (!cli.verbose) return;
        for (const std::string& line : DescribeRepairs(outcome.repairs)) host.PrintLine("    " + line);
    };
    auto report = [&](const FileOutcome& outcome) {
        const std::string source = MessageText(outcome.source);
        if (outcome.result == FileResult::Converted) {
            if (!cli.quiet) {
                host.PrintLine(source + " -> " + MessageText(outcome.output));
                printRepairs(outcome);
            }
            return;
        }
        std::string line = source + ": " + DescribeFileResult(outcome.result);
        if (!outcome.detail.empty()) line += " (" + outcome.detail + ")";
        host.PrintLine(line);
        printRepairs(outcome);
    };
    const BatchSummary summary = audio ? ConvertListToAudio(*engine, sources, options, host, report)
                                       : ConvertListToMidi(*engine, sources, options, host, report);
    host.ClearProgressLine();

    if (const int signal = InterruptSignal(); signal != 0) {
        Complain(std::string("interrupted; ") + std::to_string(sources.size() - summary.converted - summary.failed) +
                 " file(s) not converted");
        return 128 + signal;
    }
    if (summary.end != RunEnd::Completed) {
        const std::size_t left = sources.size() - summary.converted - summary.failed;
        Complain(std::string(EndText(summary.end)) + "; " + std::to_string(left) + " file(s) not converted");
        return kExitFailed;
    }
    return summary.failed == 0 ? kExitOk : kExitFailed;
}
