#pragma once
// The converter's own synthesiser and its SoundFont choice, for the window and the command
// line: one kv::Synthesizer started once, with the chosen (or default) SoundFont loaded on first
// need and reused for every file rendered one after the other. Renders go into any PCM sink (an
// audio file, an MP3 encoder, a spool).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_settings.h"
#include "audio/pcm_sink.h"
#include "audio/soundfont.h"
#include "audio/synthesizer.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/status.h"

namespace kv {

// How a render ended, for the layers above: the reason words a failure for per-file reports.
enum class RenderEnd { Rendered, Stopped, Failed };
struct RenderResult {
    RenderEnd end = RenderEnd::Rendered;
    std::string reason;
    std::uint64_t frames = 0;  // given to the sink
    RenderStats stats;         // what the render lost (stolen voices, samples over full scale)
    // Failed because the sound could not be written (no room, no permission), not the song.
    bool outputFailed = false;
    // Failed for want of memory (the synthesiser, its SoundFont or the render's buffers).
    bool outOfMemory = false;
    // The same failure as one value: the sink's system cause and errno when its file failed, the
    // render's status as the library code, the reason as the detail.
    Failure failure;
};

class RenderService {
public:
    RenderService();
    ~RenderService();
    RenderService(const RenderService&) = delete;
    RenderService& operator=(const RenderService&) = delete;

    // Starts the synthesiser (no audio driver, logging silenced): kMemFullErr when it cannot
    // be made. Safe to call twice.
    Status Start();
    // Why the synthesiser is not running, in one sentence; empty while it runs.
    std::string StartFailure() const;
    // Stops it and releases the SoundFont.
    void Stop();
    bool Started() const { return m_synth != nullptr; }
    // True when the synthesiser is running and a SoundFont was found (and has not failed to
    // load): audio can be made.
    bool Ready() const { return Issue() == SoundFontIssue::None; }

    // First SoundFont of the default search that exists; empty when none does.
    std::string DefaultSoundFontPath() const;
    // Chooses the SoundFont for every later render. While the synthesiser runs the file is
    // loaded at once. On failure (kFnfErr, kNotAFileErr, kSoundFontLoadErr) the previous choice
    // stays in force. An empty path always goes back to the default search; the status then
    // tells whether a default SoundFont was found (kFnfErr when none) and, while running, loaded.
    Status SetSoundFont(const std::string& path);
    // Chooses several SoundFonts stacked for every later render, the first with priority (an
    // instrument comes from the first that has it); as SetSoundFont otherwise. On failure
    // *failed (when given) names the font at fault.
    Status SetSoundFonts(const std::vector<std::string>& paths, std::string* failed = nullptr);
    // SetSoundFont for the window: nullopt when the file is now the SoundFont, otherwise why not.
    std::optional<std::string> UseSoundFont(const std::string& path);
    // The SoundFont in use or to be used: the chosen one (the first of the stack), else the
    // default; empty when none.
    std::string SoundFontPath() const;
    // The whole stack in use or to be used; empty when none.
    std::vector<std::string> SoundFontPaths() const;
    // The font of the stack that Issue is about (the one missing or unreadable); empty when
    // none is.
    std::string IssuePath() const;
    // Why no SoundFont is usable (None when one is); SoundFontIssueText words it for the user.
    SoundFontIssue Issue() const;
    // Loads the SoundFonts in use now, as the first render would: kNoErr, kMemFullErr, or
    // kRenderNotReadyErr when the synthesiser is not running or no SoundFont can be loaded.
    Status LoadSoundFonts();
    // The synthesiser (null before it starts); a parallel run lends it to one worker.
    Synthesizer* Synth() const { return m_synth.get(); }
    // Replaces the default search list (for tests and for unusual installations); nullopt
    // restores the standard list.
    void SetSearchList(std::optional<std::vector<std::string>> candidates);

    // A song held in memory (the batch run's render copy), which the render takes, for the
    // batch runs; a failure of the sink is worded by the sink when it can. With a split, each
    // MIDI channel's own sound goes to split->sinks besides the mix (see kv::ChannelSinks).
    RenderResult Render(std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost& host,
                        const RenderLabel& label, const AudioSettings& settings = {},
                        ChannelSplit* split = nullptr);

private:
    Status Load(const std::vector<std::string>& paths, std::string* at = nullptr);
    Status RenderLabelled(std::vector<std::uint8_t> midi, kv::PcmSink& sink, ProgressHost* progress,
                          const kv::RenderLabel& label, const kv::AudioSettings& settings, std::uint64_t* frames,
                          kv::RenderStats* stats, kv::ChannelSplit* split);

    std::unique_ptr<Synthesizer> m_synth;
    std::vector<std::string> m_chosen;  // the stack chosen, first with priority; empty: default search
    std::string m_failedPath;           // the SoundFont that last failed to load
    std::optional<std::vector<std::string>> m_searchList;
};

// The version of the FluidSynth library ("2.3.1"); empty when it cannot be told.
std::string SynthLibraryVersion();

// Renders a song held in memory, which the render takes, with a synthesiser of the caller's own
// (one per worker thread), whose SoundFont is loaded already; a failure of the sink is worded by
// the sink when it can.
RenderResult RenderSong(Synthesizer& synth, std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost& host,
                        const RenderLabel& label, const AudioSettings& settings = {}, ChannelSplit* split = nullptr);

// Short English reason for a render status (or a SetSoundFont status), for per-file reports.
std::string RenderStatusText(Status status);
// The issue a failed SetSoundFont stands for, to word it with SoundFontIssueText.
SoundFontIssue SoundFontIssueForStatus(Status status);

}  // namespace kv
