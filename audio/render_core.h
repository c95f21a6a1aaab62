#pragma once
// What the process-wide synthesiser and the synthesisers of one's own (render_synth.h) share:
// the settings every render uses and the loop that plays a song into a sink.
#include <fluidsynth.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/pcm_sink.h"
#include "audio/smf_player.h"
#include "platform/progress.h"
#include "platform/status.h"

// New settings for a render synthesiser (44100 Hz, one stereo pair, one core, no driver).
fluid_settings_t* NewRenderSettings();
// Reads a MIDI file to render (a regular file no larger than the player takes): kFnfErr,
// kNotAFileErr, kMidiRejectedErr or the file layer's status on failure.
Status ReadMidiInput(const std::string& path, std::vector<std::uint8_t>* bytes);
// Keeps FluidSynth's own log quiet (it would print to standard error). Process-wide.
void SilenceSynthLog();

// Plays the opened song on synth into sink: begins the sink, renders up to the song's end,
// lets held notes go, keeps the tail until silence and finishes the sink. The progress
// display (when a host is given) can stop it: kProgressProcAborted.
Status RenderSongOn(fluid_synth_t* synth, SmfPlayer& player, kv::PcmSink& sink, ProgressHost* progressHost,
                    const std::string& displayName);

// While one of these lives, the log of the SoundFont loaders behind FluidSynth (GLib's) is
// quiet. Safe to hold in several threads at once.
class QuietGlibLog {
public:
    QuietGlibLog();
    ~QuietGlibLog();
    QuietGlibLog(const QuietGlibLog&) = delete;
    QuietGlibLog& operator=(const QuietGlibLog&) = delete;
};
