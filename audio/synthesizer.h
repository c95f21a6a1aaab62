#pragma once
// One FluidSynth synthesiser with its SoundFont, rendering one Standard MIDI File at a time
// into a PCM sink. The SoundFont is loaded once and shared by a fresh synthesiser made for
// every render, so that nothing of one file (voices, controllers, effect tails, the mixer's
// position in its block) sounds into or shifts the next: a file renders to the same samples
// alone or anywhere in a batch. Objects share nothing; one object serves one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_settings.h"
#include "audio/pcm_sink.h"
#include "audio/synth_mode.h"
#include "platform/progress.h"
#include "platform/status.h"

namespace kv {

// Render failures besides the file layer's own statuses (kFnfErr for a missing input,
// kDirNotFoundErr / kPermErr / kWriteProtectErr / kDiskFullErr for an output that cannot be
// written) and kProgressProcAborted for a render stopped in its progress display.
constexpr Status kRenderNotReadyErr = -2003;  // synthesiser not started, or no usable SoundFont
constexpr Status kSoundFontLoadErr = -2004;   // the synthesiser cannot read the file as a SoundFont
constexpr Status kAudioSettingsErr = -2005;   // a sound setting out of its range
constexpr Status kMidiRejectedErr = -2048;    // not a Standard MIDI File it can play
constexpr Status kSongTooLongErr = -2049;     // the song lasts longer than kMaxSongSeconds

constexpr unsigned kRenderChannels = 2;
// Songs longer than this are refused rather than cut; the AIFF size limit is near 6.7 hours.
constexpr double kMaxSongSeconds = 3 * 3600.0;
// After the song's end the release and reverb tail is kept until it falls below this level,
// for at most kMaxTailSeconds (a tail cut there fades out).
constexpr double kTailSilenceDbfs = -90.0;
constexpr double kMaxTailSeconds = 30.0;

// What a render lost on its way: notes that found every voice busy, so that the synthesiser
// cut sounding ones short for them or left them out, and samples beyond full scale, which an
// integer file (or a decoder) holds at full scale. Frames count from the start of the render.
struct RenderStats {
    std::uint64_t stolenNotes = 0;      // notes that came while every voice was busy
    std::uint64_t firstStolenFrame = 0;
    std::uint64_t overSamples = 0;      // samples whose magnitude passed 1
    std::uint64_t firstOverFrame = 0;
    int mostVoices = 0;                 // the most voices that sounded at once
    float peak = 0;
    // The mode the file's last reset (or GS rhythm part message) set; None renders as the
    // synthesiser's default (GS bank selects, channel 10 drums).
    SynthMode mode = SynthMode::None;
    // One more than the highest MIDI port the file's events are on.
    unsigned ports = 1;
};

// Each MIDI port of a file has 16 channels of its own, up to this many ports (FluidSynth's 256
// channels); events on a port past them share the channels of port (number mod 16).
constexpr unsigned kMaxRenderPorts = 16;

// What a render's progress display shows.
struct RenderLabel {
    std::string title = "Rendering to AIFF";
    std::string name;  // the file being rendered
};

// A render split by instrument: every MIDI channel of the synthesiser sounds into its own
// stereo output, with its own reverb and chorus unit (FluidSynth's audio and effects groups),
// and the render's sink gets their sum, the mix. The channels' sound goes here block by block,
// all of the same length as the mix (the tail's fade too), so that the channels add up to it.
class ChannelSinks {
public:
    virtual ~ChannelSinks() = default;
    // Once, before the first block: the format and the number of channels that follow.
    virtual Status Begin(const PcmFormat& format, int channels) = 0;
    // The frames of one channel (interleaved stereo), channels 0 to N-1 in turn for each block.
    virtual Status Write(int channel, const float* interleaved, std::size_t frames) = 0;
};

// What one MIDI channel of a split render played.
struct ChannelSound {
    bool sounded = false;  // a note started on it
    bool drums = false;    // its first note was in the synthesiser's drum bank
    int program = 0;       // the program of its first note (0-127)
};

struct ChannelSplit {
    ChannelSinks* sinks = nullptr;
    std::vector<ChannelSound> sounds;  // filled by the render, one per channel
};

class Synthesizer {
public:
    // A synthesiser without a SoundFont (no audio driver, FluidSynth's log silenced); null
    // when FluidSynth cannot make one (no memory).
    static std::unique_ptr<Synthesizer> Create();
    // The version of the FluidSynth linked ("2.3.1").
    static std::string LibraryVersion();
    ~Synthesizer();
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    // Loads the SoundFont at path for every later render (a no-op when it is loaded already).
    // kFnfErr, kNotAFileErr or another file status when there is no such file,
    // kSoundFontLoadErr when FluidSynth cannot read it; the SoundFont loaded before stays.
    Status LoadSoundFont(const std::string& path);
    // Stacks SoundFonts for every later render: an instrument comes from the first of them that
    // has it (the first named has priority; FluidSynth asks the one added last first, so they go
    // to each render's synthesiser in reverse). Fonts loaded already are kept, and a few that
    // were in use before stay loaded for a later stack. On failure the stack before stays and
    // *failed (when given) names the font that failed.
    Status LoadSoundFonts(const std::vector<std::string>& paths, std::string* failed = nullptr);
    void UnloadSoundFont();
    bool HasSoundFont() const;
    // The first SoundFont of the stack; empty when none is loaded.
    const std::string& SoundFontPath() const;
    // The whole stack, first (priority) first.
    const std::vector<std::string>& SoundFontStack() const { return m_stack; }

    // Renders a Standard MIDI File held in memory as stereo float sound at the settings' rate,
    // gain and effects into sink: to the song's end (its latest End of Track), then the notes
    // still held are let go and the tail is kept until it falls silent. With a progress host,
    // shows a display whose stop makes the render return kProgressProcAborted. The sink is
    // begun only once the song and the settings are known to be good, and finished only when
    // the whole sound went in. *frames gets the frames given to the sink, *stats what was lost.
    // A render to be normalised keeps its tail until it falls below the silence level it will
    // have once scaled (FluidSynth's own effects stay as the settings give them: reverb,
    // chorus, interpolation and polyphony are set on every render).
    // With a split, each channel's own sound goes to split->sinks as well (see ChannelSinks);
    // the mix is then the sum of the channels, within float rounding of the render without.
    Status Render(std::vector<std::uint8_t> midi, const AudioSettings& settings, PcmSink& sink,
                  ProgressHost* progress = nullptr, const RenderLabel& label = {},
                  std::uint64_t* frames = nullptr, RenderStats* stats = nullptr, ChannelSplit* split = nullptr);

private:
    struct Holder;
    Synthesizer();

    // The loaded SoundFonts, each owned by a synthesiser of its own that lends it to each
    // render's synthesiser: those of the stack, and a few spare ones used before.
    std::vector<std::unique_ptr<Holder>> m_loaded;
    std::vector<std::string> m_stack;
};

}  // namespace kv
