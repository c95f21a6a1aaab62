#pragma once
// The converter: the MIDI engine, the synthesiser with its SoundFont and the MP3 encoder's
// library, started in their fixed order and stopped in reverse, and the batch run over them.
// The window and the command line both convert, and the window plays, through one of these.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/lame_loader.h"
#include "audio/soundfont.h"
#include "batch/batch_run.h"
#include "batch/output_format.h"
#include "batch/source_feed.h"
#include "engine/engine.h"
#include "platform/progress.h"

namespace kv {

class LameLoader;
class RenderService;
class SongEngine;
class SongPlayer;
class SynthPool;
struct AudioSettings;
struct PlayerOptions;

struct ConverterSetup {
    // Audio results need the synthesiser; a command-line MIDI run does without.
    bool synthesizer = true;
    // The SoundFont to use; empty for the default search.
    std::string soundFont;
    // The window's stored SoundFont is chosen before the synthesiser starts and loaded by the
    // first render; the command line's is loaded at start-up, so that a bad one shows at once.
    bool loadSoundFontAtStart = false;
    // How the engine starts (tests refuse a table here) and where its messages go (standard
    // error when empty).
    EngineOptions engine;
    EngineAlertSink engineAlerts;
    // Several SoundFonts stacked, the first with priority; when given, in place of soundFont.
    std::vector<std::string> soundFonts;
    // Where the default SoundFont is looked for, in place of the standard list (tests, unusual
    // installations).
    std::optional<std::vector<std::string>> soundFontSearch;
    // Where the MP3 encoder's library is looked for, in place of the standard search.
    std::optional<LameSearch> lameSearch;
};

// What start-up found.
struct ConverterStart {
    bool engineStarted = false;
    bool synthesizerStarted = false;
    // Why it did not start, in one sentence (a library that cannot be loaded, no memory).
    std::string synthesizerFailure;
    // A SoundFont loaded at start-up that failed: why (None otherwise), and which.
    SoundFontIssue soundFontFailure = SoundFontIssue::None;
    std::string failedSoundFont;
    bool synthesizerReady = false;
    // Why the synthesiser is not ready (None when it is), and the SoundFont it would use.
    SoundFontIssue synthesizerIssue = SoundFontIssue::NotStarted;
    std::string soundFontPath;
    bool mp3Available = false;
};

class Converter {
public:
    // Starts the engine, then (when set up for it) the synthesiser with its SoundFont, then
    // looks for the MP3 encoder's library. Null when the engine cannot start; *report says
    // what was found either way.
    static std::unique_ptr<Converter> Start(const ConverterSetup& setup, ConverterStart* report = nullptr);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts the sources in order into format. MIDI runs ask before replacing sources and can
    // be cancelled between files; audio runs show the render's and the encoding's progress.
    // onFile hears of every file that was taken on.
    // options.jobs files are converted at once (kJobsPerProcessor: one per processor), each by a worker with an
    // engine and a synthesiser of its own; results, names and reports are those of one after
    // the other. host and onFile are only ever called on the calling thread.
    BatchSummary Run(OutputFormat format, const std::vector<std::filesystem::path>& sources,
                     const BatchOptions& options, ProgressHost& host, const FileOutcomeSink& onFile = {}) const;
    // The same over sources handed out one at a time (a list of any length).
    BatchSummary Run(OutputFormat format, SourceFeed& sources, const BatchOptions& options, ProgressHost& host,
                     const FileOutcomeSink& onFile = {}) const;

    SongEngine& engine() const { return *m_engine; }
    // The synthesiser with its SoundFont choice: which SoundFonts renders use, why none can be,
    // and a new choice. The only one there is: the window and the command line ask here.
    RenderService& render() const { return *m_render; }
    // The MP3 encoder's library: the one loader and table of LAME's entry points.
    LameLoader& lame() const { return *m_lame; }
    bool SynthesizerStarted() const { return m_synthesizerStarted; }
    // Audio can be made now: the synthesiser runs and has a usable SoundFont.
    bool SynthesizerReady() const;
    // Plays song through the desktop's sound (see kv::SongPlayer) with the SoundFonts a render
    // of it would use (the song's own first, then the whole stack) and the render's sound
    // settings; null with *why in plain words when it cannot.
    std::unique_ptr<SongPlayer> Play(const std::filesystem::path& song, const AudioSettings& settings,
                                     const PlayerOptions& options, std::string* why) const;
    bool Mp3Available() const { return m_mp3Available; }
    // The engine ran out of memory and asked the program to quit.
    bool QuitRequested() const;

private:
    Converter(std::unique_ptr<SongEngine> engine, LameSearch lameSearch);

    std::unique_ptr<SongEngine> m_engine;
    std::unique_ptr<RenderService> m_render;
    std::unique_ptr<LameLoader> m_lame;
    // The workers' render synthesisers, kept from run to run.
    std::unique_ptr<SynthPool> m_synths;
    bool m_synthesizerStarted = false;
    bool m_mp3Available = false;
};

}  // namespace kv
