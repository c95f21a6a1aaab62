#pragma once
// Renders Standard MIDI Files with one FluidSynth synthesiser for the whole process, into any
// PCM sink (an AIFF file, an MP3 encoder, a spool). The SoundFont is loaded once, on first
// need, and reused for every file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/pcm_sink.h"
#include "audio/soundfont.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/status.h"

// Render failures besides the file layer's own statuses (kFnfErr for a missing input,
// kDirNotFoundErr / kPermErr / kWriteProtectErr / kDiskFullErr for an output that cannot be
// written) and kProgressProcAborted for a render stopped in its progress display.
constexpr Status kRenderNotReadyErr = -2003;  // synthesiser not started, or no usable SoundFont
constexpr Status kSoundFontLoadErr = -2004;   // the synthesiser cannot read the file as a SoundFont
constexpr Status kMidiRejectedErr = -2048;    // not a Standard MIDI File it can play, or far too long

constexpr unsigned kRenderSampleRate = 44100;
constexpr unsigned kRenderChannels = 2;
// Songs longer than this are refused rather than cut; the AIFF size limit is near 6.7 hours.
constexpr double kMaxSongSeconds = 3 * 3600.0;
// After the song's end the release and reverb tail is kept until silence, at most this long.
constexpr double kMaxTailSeconds = 5.0;

// Starts the synthesiser (no audio driver, logging silenced). Safe to call twice.
Status StartSynthesizer();
// Stops it and releases the SoundFont.
void StopSynthesizer();
// True when the synthesiser is running and a SoundFont was found (and has not failed to load).
bool SynthesizerReady();

// First SoundFont of the default search that exists; empty when none does.
std::string DefaultSoundFontPath();
// Chooses the SoundFont for every later render. While the synthesiser runs the file is loaded
// at once. On failure (kFnfErr, kNotAFileErr, kSoundFontLoadErr) the previous choice stays in
// force. An empty path always goes back to the default search; the status then tells whether
// a default SoundFont was found (kFnfErr when none) and, while running, loaded.
Status SetSoundFont(const std::string& path);
// Loads the SoundFont in force now, if it is not loaded yet (as the first render would).
// kRenderNotReadyErr when the synthesiser is not running or no SoundFont is usable.
Status LoadCurrentSoundFont();
// The SoundFont in use or to be used: the chosen one, else the default; empty when none.
std::string CurrentSoundFontPath();
// Why no SoundFont is usable (None when one is); SoundFontIssueText words it for the user.
SoundFontIssue CurrentSoundFontIssue();
// Replaces the default search list (for tests and for unusual installations); nullopt
// restores the standard list.
void SetSoundFontSearchList(std::optional<std::vector<std::string>> candidates);

// Renders a Standard MIDI File held in memory as 16-bit stereo 44100 Hz sound into sink. With
// a progress host, shows a progress display (displayName) whose stop makes the render return
// kProgressProcAborted. The sink is begun only once the song and the SoundFont are known to
// be good, and finished only when the whole sound went in.
Status RenderMidi(std::vector<std::uint8_t> midi, kv::PcmSink& sink, ProgressHost* progress = nullptr,
                  const std::string& displayName = {});
// The same for the MIDI file at input (displayName defaults to its file name).
Status RenderMidiFile(const PlatformString& input, kv::PcmSink& sink, ProgressHost* progress = nullptr,
                      const std::string& displayName = {});

// Renders the MIDI file at input to a 16-bit stereo 44100 Hz AIFF file at output.
// With a progress host, shows a progress display (displayName, or the input's file name)
// whose stop makes the render return kProgressProcAborted. On any failure the output path
// is left as it was: no partial file is created or left behind.
Status RenderMidiToAiff(const PlatformString& input, const PlatformString& output,
                        ProgressHost* progress = nullptr, const std::string& displayName = {});
inline Status RenderMidiToAiff(const PlatformString& input, const PlatformString& output,
                               ProgressHost& progress, const std::string& displayName = {}) {
    return RenderMidiToAiff(input, output, &progress, displayName);
}

namespace kv {

// How a render ended, for the layers above: the reason words a failure for per-file reports.
enum class RenderEnd { Rendered, Stopped, Failed };
struct RenderResult {
    RenderEnd end = RenderEnd::Rendered;
    std::string reason;
};

// RenderMidiFile for the batch runs.
RenderResult RenderSongFile(const std::filesystem::path& midi, PcmSink& sink, ProgressHost& host,
                            const std::string& displayName);

}  // namespace kv

// Short English reason for a render status (or a SetSoundFont status), for per-file reports.
std::string RenderStatusText(Status status);
// The issue a failed SetSoundFont stands for, to word it with SoundFontIssueText.
SoundFontIssue SoundFontIssueForStatus(Status status);
