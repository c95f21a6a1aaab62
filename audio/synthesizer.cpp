#include "audio/synthesizer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>

#include "audio/fluidsynth_library.h"
#include "audio/glib_library.h"
#include "audio/render_spool.h"
#include "audio/smf_player.h"
#include "audio/soundfont.h"
#include "audio/tail_detector.h"
#include "platform/memory_room.h"

namespace kv {

namespace {

// The song renders in long blocks: FluidSynth's per-call cost then hardly counts, and the
// sound does not depend on it, since every event lands between blocks at its own frame. The
// tail goes in short blocks, the detector's step, which decides where the render ends.
constexpr std::size_t kSongBlockFrames = 4096;
constexpr std::size_t kTailBlockFrames = 512;
constexpr int kMidiChannels = 16;  // on each port
constexpr int kDrumChannel = 9;     // channel 10 of each port

// The reset messages as FluidSynth takes them from any device (7F): it then reads bank selects
// as the mode does and makes channel 10 the drums.
constexpr std::uint8_t kGmOn[] = {0x7E, 0x7F, 0x09, 0x01};
constexpr std::uint8_t kGm2On[] = {0x7E, 0x7F, 0x09, 0x03};
constexpr std::uint8_t kGsReset[] = {0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
constexpr std::uint8_t kXgOn[] = {0x43, 0x7F, 0x4C, 0x00, 0x00, 0x7E, 0x00};

std::span<const std::uint8_t> ResetFor(SynthMode mode) {
    switch (mode) {
    case SynthMode::Gm: return kGmOn;
    case SynthMode::Gm2: return kGm2On;
    case SynthMode::Gs: return kGsReset;
    case SynthMode::Xg: return kXgOn;
    case SynthMode::None: break;
    }
    return {};
}

// GM2's bank selects for the drum kits and the melodic sounds; they take effect at the next
// program change.
constexpr int kGm2DrumBank = 120;
constexpr int kGm2MelodicBank = 121;
// XG's kits are banks 120 and up (FluidSynth's reading); the SoundFont's drum bank.
constexpr int kXgFirstDrumBank = 120;
// The synthesiser's effects per group (reverb, chorus).
constexpr int kEffectsPerGroup = 2;
constexpr int kDrumBank = 128;

// Only reached once Synthesizer::Create found the library bound.
const FluidSynthApi& Fluid() { return FluidSynthLibrary().api(); }

const LibraryBinding<FluidSynthApi>& LoadedLibrary() { return FluidSynthLibrary(); }

// FluidSynth does not check every allocation it makes while it loads a SoundFont or makes a
// synthesiser (a list node from a failed malloc is written to): where the process's memory is
// limited, such a call would crash instead of failing. It is made only once the room it needs
// has been seen to be there, and one at a time, so that two of them do not count on the same
// room.
constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kSynthRoom = 32 * kMiB;       // a synthesiser's voices, buffers and effects
constexpr std::size_t kSoundFontOverhead = 64 * kMiB;  // presets, zones and the loader's own
constexpr std::size_t kSharedSoundFontRoom = 16 * kMiB;  // the same, for a file whose samples are in
// An SF3 file holds compressed samples, which load at about ten times their size.
constexpr std::size_t kCompressedGrowth = 12;

// Both live as long as the process: synthesisers held by other statics go after them.
std::mutex& FluidAllocationMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// SoundFonts loaded now, by path, with how many synthesisers hold each: FluidSynth shares the
// samples of a file loaded already, so another load of it needs room for its presets only.
// Guarded by FluidAllocationMutex.
std::map<std::string, int>& LoadedSoundFonts() {
    static auto* loaded = new std::map<std::string, int>;
    return *loaded;
}

std::size_t SoundFontRoom(const std::string& path) {
    if (LoadedSoundFonts().count(path)) return kSharedSoundFontRoom;
    struct stat st {};
    const std::size_t size = ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0;
    const bool compressed = path.size() >= 4 && (path.ends_with(".sf3") || path.ends_with(".SF3"));
    const std::size_t samples = compressed && size < SIZE_MAX / kCompressedGrowth ? size * kCompressedGrowth : size;
    return samples > SIZE_MAX - kSoundFontOverhead ? SIZE_MAX : samples + kSoundFontOverhead;
}

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { Fluid().deleteSettings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { Fluid().deleteSynth(s); }
};
using SettingsPtr = std::unique_ptr<fluid_settings_t, SettingsDeleter>;
using SynthPtr = std::unique_ptr<fluid_synth_t, SynthDeleter>;

// FluidSynth would print to stderr; it stays quiet. Its log is the process's, set once.
void QuietLog(int, const char*, void*) {}

void SilenceSynthLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) Fluid().setLogFunction(level, QuietLog, nullptr);
    });
}

// The SoundFont loaders behind FluidSynth (libinstpatch) report failures through GLib's log,
// which would print them; while a SoundFont loads, that log is quiet.
class QuietGlibLog {
public:
    QuietGlibLog() : m_set(GlibLibrary()->logSetDefaultHandler) { m_previous = m_set(Quiet, nullptr); }
    ~QuietGlibLog() {
        if (m_set) m_set(m_previous, nullptr);
    }
    QuietGlibLog(const QuietGlibLog&) = delete;
    QuietGlibLog& operator=(const QuietGlibLog&) = delete;

private:
    static void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
    decltype(GlibApi::logSetDefaultHandler) m_set = nullptr;
    GLogFunc m_previous = nullptr;
};

// Settings for a synthesiser that one thread drives without an audio driver. Made with
// FluidAllocationMutex held, once RoomFor said there is room.
SettingsPtr OfflineSettings(double sampleRate) {
    const FluidSynthApi& fluid = Fluid();
    SettingsPtr settings(fluid.newSettings());
    if (!settings) return settings;
    fluid_settings_t* set = settings.get();
    fluid.settingsSetNum(set, "synth.sample-rate", sampleRate);
    fluid.settingsSetInt(set, "synth.audio-channels", 1);  // one stereo pair
    fluid.settingsSetInt(set, "synth.threadsafe-api", 0);
    fluid.settingsSetInt(set, "synth.cpu-cores", 1);
    fluid.settingsSetInt(set, "synth.lock-memory", 0);
    fluid.settingsSetInt(set, "synth.verbose", 0);
    return settings;
}

int InterpMethod(Interpolation i) {
    switch (i) {
    case Interpolation::Linear: return FLUID_INTERP_LINEAR;
    case Interpolation::SeventhOrder: return FLUID_INTERP_7THORDER;
    default: return FLUID_INTERP_4THORDER;
    }
}

}  // namespace

void SetSynthSound(fluid_settings_t* set, const AudioSettings& s) {
    const FluidSynthApi& fluid = Fluid();
    fluid.settingsSetNum(set, "synth.gain", s.gain);
    fluid.settingsSetInt(set, "synth.polyphony", s.polyphony);
    fluid.settingsSetInt(set, "synth.reverb.active", s.reverb ? 1 : 0);
    fluid.settingsSetNum(set, "synth.reverb.room-size", s.reverbValues.roomSize);
    fluid.settingsSetNum(set, "synth.reverb.damp", s.reverbValues.damping);
    fluid.settingsSetNum(set, "synth.reverb.width", s.reverbValues.width);
    fluid.settingsSetNum(set, "synth.reverb.level", s.reverbValues.level);
    fluid.settingsSetInt(set, "synth.chorus.active", s.chorus ? 1 : 0);
    fluid.settingsSetInt(set, "synth.chorus.nr", s.chorusValues.voices);
    fluid.settingsSetNum(set, "synth.chorus.level", s.chorusValues.level);
    fluid.settingsSetNum(set, "synth.chorus.speed", s.chorusValues.speed);
    fluid.settingsSetNum(set, "synth.chorus.depth", s.chorusValues.depth);
}

void SetSynthInterpolation(fluid_synth_t* synth, const AudioSettings& s) {
    Fluid().setInterpMethod(synth, -1, InterpMethod(s.interpolation));
}

namespace {

// The synthesiser of one render: made with the render's rate, level and effects, with the
// shared SoundFonts lent to it (the last added is asked first). The SoundFonts are taken back
// before the synthesiser goes, so that they are not unloaded with it.
class RenderSynth {
public:
    // groups: one stereo output and one reverb and chorus unit for each of that many MIDI
    // channels (channel c sounds in group c % groups); 1 for the plain mix.
    RenderSynth(const AudioSettings& s, const std::vector<fluid_sfont_t*>& fonts, unsigned ports, int groups = 1) {
        std::lock_guard lock(FluidAllocationMutex());
        if (!RoomFor(kSynthRoom)) return;
        m_settings = OfflineSettings(s.sampleRate);
        if (!m_settings) return;
        const FluidSynthApi& fluid = Fluid();
        fluid_settings_t* set = m_settings.get();
        fluid.settingsSetInt(set, "synth.midi-channels", kMidiChannels * int(ports));
        if (groups > 1) {
            fluid.settingsSetInt(set, "synth.audio-groups", groups);
            fluid.settingsSetInt(set, "synth.audio-channels", groups);
            fluid.settingsSetInt(set, "synth.effects-groups", groups);
        }
        SetSynthSound(set, s);
        m_synth.reset(fluid.newSynth(set));
        if (!m_synth) return;
        SetSynthInterpolation(m_synth.get(), s);
        for (auto it = fonts.rbegin(); it != fonts.rend(); ++it) {
            if (fluid.addSfont(m_synth.get(), *it) == FLUID_FAILED) return;
            m_fonts.push_back(*it);
        }
        m_ready = !m_fonts.empty();
    }
    ~RenderSynth() {
        for (fluid_sfont_t* font : m_fonts) Fluid().removeSfont(m_synth.get(), font);
        m_synth.reset();
    }
    RenderSynth(const RenderSynth&) = delete;
    RenderSynth& operator=(const RenderSynth&) = delete;

    fluid_synth_t* get() const { return m_ready ? m_synth.get() : nullptr; }

private:
    SettingsPtr m_settings;
    SynthPtr m_synth;  // destroyed before its settings
    std::vector<fluid_sfont_t*> m_fonts;  // lent to it
    bool m_ready = false;
};

// Progress through the song, shown at most every tenth of a second or per percent.
class RenderProgress {
public:
    RenderProgress(ProgressHost* host, const RenderLabel& label, std::uint64_t songFrames) : m_songFrames(songFrames) {
        if (host) {
            ProgressRequest request;
            request.title = label.title;
            request.message = label.name;
            request.maximum = 100;
            request.canAbort = true;
            m_display = host->OpenProgress(request);
        }
        m_last = std::chrono::steady_clock::now();
    }

    // False once the user has asked to stop.
    bool Show(std::uint64_t frames) {
        if (!m_display) return true;
        const int percent =
            m_songFrames == 0 ? 99 : int(std::min<std::uint64_t>(99, frames * 100 / m_songFrames));
        const auto now = std::chrono::steady_clock::now();
        if (percent == m_percent && now - m_last < std::chrono::milliseconds(100)) return true;
        m_percent = percent;
        m_last = now;
        return m_display->Update(percent);
    }

    void Finish() {
        if (m_display) m_display->Update(100);
    }

private:
    std::unique_ptr<ProgressDisplay> m_display;
    std::uint64_t m_songFrames;
    int m_percent = 0;
    std::chrono::steady_clock::time_point m_last;
};

class Renderer {
public:
    Renderer(fluid_synth_t* synth, const AudioSettings& settings, unsigned ports, PcmSink& out,
             RenderProgress& progress, ChannelSplit* split = nullptr)
        : m_fluid(Fluid()), m_synth(synth), m_polyphony(settings.polyphony),
          m_interpolation(InterpMethod(settings.interpolation)), m_ports(ports),
          m_channels(kMidiChannels * int(ports)), m_voices(std::size_t(settings.polyphony) + 1), m_out(out),
          m_progress(progress), m_split(split) {
        SetUpPorts();
        if (m_split) {
            m_split->sounds.assign(std::size_t(m_channels), ChannelSound{});
            m_planes.assign(std::size_t(m_channels) * kRenderChannels * kSongBlockFrames, 0.0f);
            m_channelBuffer.assign(kSongBlockFrames * kRenderChannels, 0.0f);
        }
    }

    Status RenderTo(std::uint64_t frame) {
        while (m_frames < frame) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kSongBlockFrames, frame - m_frames));
            if (const Status s = Block(n, nullptr); s != kNoErr) return s;
        }
        return kNoErr;
    }

    // Keeps the tail until it falls silent, or until its bound (faded out there). A render to
    // be normalised is silent below the level that scales to kTailSilenceDbfs; its gain can
    // only fall from what the peak so far gives, so the tail is never cut short.
    Status RenderTail(unsigned sampleRate, bool normalise) {
        TailSettings settings;
        settings.silenceDbfs = kTailSilenceDbfs;
        if (normalise) settings.silenceDbfs -= 20.0 * std::log10(double(GainForPeak(m_stats.peak)));
        settings.maxSeconds = kMaxTailSeconds;
        TailDetector tail(sampleRate, kRenderChannels, settings);
        while (!tail.Done()) {
            if (const Status s = Block(tail.NextBlockFrames(kTailBlockFrames), &tail); s != kNoErr) return s;
        }
        return kNoErr;
    }

    void Dispatch(const SmfEvent& e) {
        const int base = kMidiChannels * int(e.port % m_ports);
        const int channel = base + (e.status & 0x0F);
        switch (e.status & 0xF0) {
        case 0x80: m_fluid.noteOff(m_synth, channel, e.data1); break;
        case 0x90:
            if (e.data2 == 0)
                m_fluid.noteOff(m_synth, channel, e.data1);
            else
                NoteOn(channel, e.data1, e.data2);
            break;
        case 0xA0: m_fluid.keyPressure(m_synth, channel, e.data1, e.data2); break;
        case 0xB0:
            if (e.data1 == 0 && m_stats.mode == SynthMode::Gm2) {
                if (e.data2 == kGm2DrumBank) m_fluid.setChannelType(m_synth, channel, CHANNEL_TYPE_DRUM);
                if (e.data2 == kGm2MelodicBank) MakeMelodic(channel);
            }
            m_fluid.cc(m_synth, channel, e.data1, e.data2);
            // XG's melodic bank select turns a drum channel melodic, but FluidSynth keeps the
            // drum bank it had.
            if (e.data1 == 0 && e.data2 < kXgFirstDrumBank && m_stats.mode == SynthMode::Xg) MakeMelodic(channel);
            break;
        case 0xC0: m_fluid.programChange(m_synth, channel, e.data1); break;
        case 0xD0: m_fluid.channelPressure(m_synth, channel, e.data1); break;
        case 0xE0: m_fluid.pitchBend(m_synth, channel, e.data1 | (e.data2 << 7)); break;
        case 0xF0: SystemExclusive(e.sysex, base); break;
        default: break;
        }
    }

    // Notes still held at the song's end (or held by a pedal) are let go, so that the tail
    // is their natural release.
    void ReleaseAll() {
        for (int channel = 0; channel < kMidiChannels * int(m_ports); ++channel) {
            m_fluid.cc(m_synth, channel, 64, 0);  // sustain
            m_fluid.cc(m_synth, channel, 66, 0);  // sostenuto
            m_fluid.allNotesOff(m_synth, channel);
        }
    }

    std::uint64_t Frames() const { return m_frames; }
    const RenderStats& Stats() const { return m_stats; }

private:
    void Sysex(std::span<const std::uint8_t> body) {
        if (!body.empty())
            m_fluid.sysex(m_synth, reinterpret_cast<const char*>(body.data()), int(body.size()), nullptr, nullptr,
                          nullptr, 0);
    }

    // A channel made melodic leaves the drum bank it may have had for the melodic one.
    void MakeMelodic(int channel) {
        m_fluid.setChannelType(m_synth, channel, CHANNEL_TYPE_MELODIC);
        int font = 0, bank = 0, program = 0;
        if (m_fluid.getProgram(m_synth, channel, &font, &bank, &program) == FLUID_OK && bank == kDrumBank)
            m_fluid.bankSelect(m_synth, channel, 0);
    }

    // FluidSynth makes channel 10 of the first port its drums; every other port's is made one.
    void SetUpPorts() {
        for (unsigned port = 1; port < m_ports; ++port) {
            const int channel = kMidiChannels * int(port) + kDrumChannel;
            m_fluid.setChannelType(m_synth, channel, CHANNEL_TYPE_DRUM);
            m_fluid.programChange(m_synth, channel, 0);
        }
    }

    // The channels of one port as a reset leaves them: silent, controllers back, bank 0 and
    // program 0, channel 10 the drums.
    void ResetPort(int base) {
        for (int channel = base; channel < base + kMidiChannels; ++channel) {
            m_fluid.cc(m_synth, channel, 120, 0);  // all sound off
            m_fluid.cc(m_synth, channel, 121, 0);  // reset all controllers
            m_fluid.setChannelType(m_synth, channel,
                                   channel - base == kDrumChannel ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
            m_fluid.bankSelect(m_synth, channel, 0);
            m_fluid.programChange(m_synth, channel, 0);
        }
    }

    // A reset that sets a mode resets the whole synthesiser (the mode decides how every channel
    // reads its bank selects, and FluidSynth's reset covers every channel). One that repeats
    // the mode in force from a port past the first resets that port alone, so that a file
    // which resets each of its ports before setting it up keeps the other ports' set-up. A
    // rhythm part message sets one channel of the port the message came on, and its program is
    // chosen again from the drum or melodic bank.
    void SystemExclusive(std::span<const std::uint8_t> body, int base) {
        const ModeMessage message = ReadModeMessage(body);
        switch (message.kind) {
        case ModeMessage::Kind::Other: Sysex(body); break;
        case ModeMessage::Kind::Reset:
            if (base > 0 && message.mode == m_stats.mode) {
                ResetPort(base);
                break;
            }
            Sysex(ResetFor(message.mode));
            m_stats.mode = message.mode;
            m_fluid.setInterpMethod(m_synth, -1, m_interpolation);
            SetUpPorts();
            break;
        case ModeMessage::Kind::RhythmPart: {
            const int channel = base + message.channel;
            if (message.drums)
                m_fluid.setChannelType(m_synth, channel, CHANNEL_TYPE_DRUM);
            else
                MakeMelodic(channel);
            int font = 0, bank = 0, program = 0;
            if (m_fluid.getProgram(m_synth, channel, &font, &bank, &program) == FLUID_OK)
                m_fluid.programChange(m_synth, channel, program);
            // The synthesiser reads bank selects as GS does unless the file set another mode.
            if (m_stats.mode == SynthMode::None) m_stats.mode = SynthMode::Gs;
            break;
        }
        }
    }

    // A note that finds every voice busy is lost without a word: FluidSynth either cuts a
    // sounding voice short for it or, when none can be freed at once, leaves the note out. So a
    // note counts as lost when the synthesiser was full as it came, or when it filled the
    // synthesiser with more voices than were free: the voices it started (those of the newest
    // note id, known to be its own when that id is new) tell. Only a note that leaves the
    // synthesiser full is looked at.
    void NoteOn(int channel, int key, int velocity) {
        if (m_split && !m_split->sounds[std::size_t(channel)].sounded) NoteFirstSound(channel);
        const int before = m_fluid.activeVoiceCount(m_synth);
        m_fluid.noteOn(m_synth, channel, key, velocity);
        const int after = m_fluid.activeVoiceCount(m_synth);
        m_stats.mostVoices = std::max(m_stats.mostVoices, after);
        if (after < m_polyphony) return;
        bool lost = before >= m_polyphony;
        if (!lost) {
            m_fluid.voiceList(m_synth, m_voices.data(), int(m_voices.size()), -1);
            unsigned newest = 0;
            int started = 0;
            for (fluid_voice_t* v : m_voices) {
                if (!v) break;
                const unsigned id = m_fluid.voiceId(v);
                if (started == 0 || id > newest) {
                    newest = id;
                    started = 1;
                } else if (id == newest) {
                    ++started;
                }
            }
            lost = !(m_looked && newest == m_newest) && before + started > m_polyphony;
            m_looked = true;
            m_newest = newest;
        }
        if (lost && m_stats.stolenNotes++ == 0) m_stats.firstStolenFrame = m_frames;
    }

    // The instrument a channel is named after: the one its first note sounds with.
    void NoteFirstSound(int channel) {
        ChannelSound& sound = m_split->sounds[std::size_t(channel)];
        sound.sounded = true;
        int font = 0, bank = 0, program = 0;
        if (m_fluid.getProgram(m_synth, channel, &font, &bank, &program) == FLUID_OK) {
            sound.drums = bank == kDrumBank;
            sound.program = std::clamp(program, 0, 127);
        }
    }

    // Renders n frames of every channel into its own planes (dry, reverb and chorus of its
    // group mixed together), and the sum of those that sounded, interleaved, into b.
    void ProcessSplit(std::size_t n, float* b) {
        std::fill(m_planes.begin(), m_planes.end(), 0.0f);
        std::vector<float*>& dry = m_dry;
        std::vector<float*>& fx = m_fx;
        dry.assign(std::size_t(m_channels) * kRenderChannels, nullptr);
        fx.assign(std::size_t(m_channels) * kEffectsPerGroup * kRenderChannels, nullptr);
        for (int c = 0; c < m_channels; ++c) {
            for (unsigned side = 0; side < kRenderChannels; ++side) {
                float* plane = m_planes.data() + (std::size_t(c) * kRenderChannels + side) * kSongBlockFrames;
                dry[std::size_t(c) * kRenderChannels + side] = plane;
                // Each group's effects come as reverb left, right, then chorus left, right.
                for (int e = 0; e < kEffectsPerGroup; ++e)
                    fx[(std::size_t(c) * kEffectsPerGroup + std::size_t(e)) * kRenderChannels + side] = plane;
            }
        }
        m_fluid.process(m_synth, int(n), int(fx.size()), fx.data(), int(dry.size()), dry.data());
        std::fill(b, b + n * kRenderChannels, 0.0f);
        // A channel that has not sounded a note holds only its reverb's offset against
        // denormals (some 3e-8): the mix is the sum of the channels that have.
        for (int c = 0; c < m_channels; ++c) {
            if (!m_split->sounds[std::size_t(c)].sounded) continue;
            const float* left = dry[std::size_t(c) * kRenderChannels];
            const float* right = dry[std::size_t(c) * kRenderChannels + 1];
            for (std::size_t f = 0; f < n; ++f) {
                b[f * 2] += left[f];
                b[f * 2 + 1] += right[f];
            }
        }
    }

    // Hands every channel's part of the block on, faded as the tail faded the mix; a channel
    // that has not sounded yet gives silence.
    Status WriteSplit(std::size_t n, const TailDetector* tail, std::uint64_t tailFrom) {
        for (int c = 0; c < m_channels; ++c) {
            const float* left = m_planes.data() + std::size_t(c) * kRenderChannels * kSongBlockFrames;
            const float* right = left + kSongBlockFrames;
            float* out = m_channelBuffer.data();
            const bool sounded = m_split->sounds[std::size_t(c)].sounded;
            for (std::size_t f = 0; f < n; ++f) {
                const float gain = !sounded ? 0.0f : tail ? tail->FadeGainAt(tailFrom + f) : 1.0f;
                out[f * 2] = left[f] * gain;
                out[f * 2 + 1] = right[f] * gain;
            }
            if (const Status s = m_split->sinks->Write(c, out, n); s != kNoErr) return s;
        }
        return kNoErr;
    }

    // Samples beyond full scale, and the peak, of a block on its way out.
    void Measure(const float* b, std::size_t samples) {
        float peak = m_stats.peak;
        std::uint64_t over = 0;
        std::size_t first = samples;
        for (std::size_t i = 0; i < samples; ++i) {
            const float a = std::fabs(b[i]);
            if (a > 1.0f) {
                if (over++ == 0) first = i;
            }
            if (a > peak) peak = a;
        }
        m_stats.peak = peak;
        if (over == 0) return;
        if (m_stats.overSamples == 0) m_stats.firstOverFrame = m_frames + first / kRenderChannels;
        m_stats.overSamples += over;
    }

    // Renders n frames and writes them; in the tail, the detector measures (and near its
    // bound fades) them first.
    Status Block(std::size_t n, TailDetector* tail) {
        float* b = m_buffer.data();
        if (m_split)
            ProcessSplit(n, b);
        else
            m_fluid.writeFloat(m_synth, int(n), b, 0, 2, b, 1, 2);
        const std::uint64_t tailFrom = tail ? tail->Frames() : 0;
        if (tail) tail->Feed(std::span<float>(b, n * kRenderChannels));
        Measure(b, n * kRenderChannels);
        if (m_split) {
            if (const Status s = WriteSplit(n, tail, tailFrom); s != kNoErr) return s;
        }
        if (const Status s = m_out.Write(b, n); s != kNoErr) return s;
        m_frames += n;
        return m_progress.Show(m_frames) ? kNoErr : kProgressProcAborted;
    }

    const FluidSynthApi& m_fluid;
    fluid_synth_t* m_synth;
    int m_polyphony;
    int m_interpolation;
    unsigned m_ports;
    int m_channels;  // on every port
    std::vector<fluid_voice_t*> m_voices;  // room for every voice and the list's end
    bool m_looked = false;                 // m_voices was filled once
    unsigned m_newest = 0;                 // the newest note id it held
    PcmSink& m_out;
    RenderProgress& m_progress;
    std::uint64_t m_frames = 0;
    RenderStats m_stats;
    std::array<float, kSongBlockFrames * kRenderChannels> m_buffer{};
    ChannelSplit* m_split;
    std::vector<float> m_planes;         // a split render's channels, one plane per side
    std::vector<float> m_channelBuffer;  // one channel's block, interleaved
    std::vector<float*> m_dry, m_fx;     // the planes as FluidSynth's process takes them
};

// A split render's channels that never sound a note have their reverb and chorus units turned
// off: they would only work on silence. The others keep theirs running from the start, as the
// mix's one unit does: the units modulate their delays as they go, so one started late would
// not sound as the mix does.
void QuietChannelEffects(SmfPlayer& player, fluid_synth_t* synth, int channels) {
    const unsigned ports = unsigned(channels / kMidiChannels);
    std::vector<bool> sounds(std::size_t(channels), false);
    SmfEvent event;
    while (player.Next(&event)) {
        if ((event.status & 0xF0) == 0x90 && event.data2 != 0)
            sounds[std::size_t(kMidiChannels * int(event.port % ports) + (event.status & 0x0F))] = true;
    }
    player.Rewind();
    for (int c = 0; c < channels; ++c) {
        if (sounds[std::size_t(c)]) continue;
        Fluid().reverbOn(synth, c, 0);
        Fluid().chorusOn(synth, c, 0);
    }
}

}  // namespace

struct Synthesizer::Holder {
    SettingsPtr settings;
    SynthPtr synth;  // destroyed before its settings; unloads the SoundFont with it
    fluid_sfont_t* font = nullptr;
    std::string path;

    ~Holder() {
        if (!font) return;
        std::lock_guard lock(FluidAllocationMutex());
        auto it = LoadedSoundFonts().find(path);
        if (it != LoadedSoundFonts().end() && --it->second == 0) LoadedSoundFonts().erase(it);
    }

    static std::unique_ptr<Holder> Make() {
        auto h = std::make_unique<Holder>();
        std::lock_guard lock(FluidAllocationMutex());
        if (!RoomFor(kSynthRoom)) return nullptr;
        h->settings = OfflineSettings(kDefaultSampleRate);
        if (!h->settings) return nullptr;
        h->synth.reset(Fluid().newSynth(h->settings.get()));
        if (!h->synth) return nullptr;
        return h;
    }
};

Synthesizer::Synthesizer() = default;

Synthesizer::~Synthesizer() = default;

std::unique_ptr<Synthesizer> Synthesizer::Create() {
    SilenceSynthLog();
    // FluidSynth must make a synthesiser now, so that a failure shows here and not at the first load.
    if (!Holder::Make()) return nullptr;
    return std::unique_ptr<Synthesizer>(new Synthesizer());
}

std::string Synthesizer::LibraryVersion() {
    const char* version = LoadedLibrary()->versionStr();
    return version ? version : std::string();
}

bool Synthesizer::HasSoundFont() const { return !m_stack.empty(); }

const std::string& Synthesizer::SoundFontPath() const {
    static const std::string none;
    return m_stack.empty() ? none : m_stack.front();
}

Status Synthesizer::LoadSoundFont(const std::string& path) { return LoadSoundFonts({path}); }

namespace {

// SoundFonts kept loaded beside the stack, for songs that bring their own.
constexpr std::size_t kSpareSoundFonts = 2;

}  // namespace

Status Synthesizer::LoadSoundFonts(const std::vector<std::string>& named, std::string* failed) {
    std::vector<std::string> paths;
    for (const std::string& path : named)
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    if (paths.empty()) return kParamErr;
    if (paths == m_stack) return kNoErr;
    const auto isLoaded = [this](const std::string& path) {
        return std::any_of(m_loaded.begin(), m_loaded.end(), [&](const auto& h) { return h->path == path; });
    };
    // Every font is loaded before anything changes, so that the stack before stays whole on failure.
    std::vector<std::unique_ptr<Holder>> added;
    for (const std::string& path : paths) {
        if (isLoaded(path)) continue;
        const auto fail = [&](Status s) {
            if (failed) *failed = path;
            return s;
        };
        int err = 0;
        if (!IsRegularFile(path, &err)) return fail(StatusFromErrno(err));
        std::unique_ptr<Holder> next = Holder::Make();
        if (!next) return fail(kMemFullErr);
        int id = FLUID_FAILED;
        {
            std::lock_guard lock(FluidAllocationMutex());
            if (!RoomFor(SoundFontRoom(path))) return fail(kMemFullErr);
            QuietGlibLog quiet;
            SingleThreadedLoad oneThread;
            id = Fluid().sfload(next->synth.get(), path.c_str(), 0);
        }
        if (id == FLUID_FAILED) return fail(kSoundFontLoadErr);
        fluid_sfont_t* font = Fluid().getSfontById(next->synth.get(), id);
        if (!font) return fail(kSoundFontLoadErr);
        {
            std::lock_guard lock(FluidAllocationMutex());
            ++LoadedSoundFonts()[path];
        }
        next->font = font;
        next->path = path;
        added.push_back(std::move(next));
    }
    for (auto& h : added) m_loaded.push_back(std::move(h));
    // The stack's fonts first, in its order; then the spare ones, those of the stack before first.
    const auto take = [this](const std::string& path) {
        const auto it = std::find_if(m_loaded.begin(), m_loaded.end(), [&](const auto& h) { return h && h->path == path; });
        return it == m_loaded.end() ? nullptr : std::move(*it);
    };
    std::vector<std::unique_ptr<Holder>> order;
    for (const std::string& path : paths) order.push_back(take(path));
    for (const std::string& path : m_stack)
        if (auto h = take(path); h && order.size() < paths.size() + kSpareSoundFonts) order.push_back(std::move(h));
    for (auto& h : m_loaded)
        if (h && order.size() < paths.size() + kSpareSoundFonts) order.push_back(std::move(h));
    m_loaded = std::move(order);
    m_stack = std::move(paths);
    return kNoErr;
}

void Synthesizer::UnloadSoundFont() {
    m_loaded.clear();
    m_stack.clear();
}

Status Synthesizer::Render(std::vector<std::uint8_t> midi, const AudioSettings& settings, PcmSink& sink,
                           ProgressHost* progressHost, const RenderLabel& label, std::uint64_t* frames,
                           RenderStats* stats, ChannelSplit* split) {
    if (frames) *frames = 0;
    if (split && !split->sinks) split = nullptr;
    if (stats) *stats = {};
    if (m_stack.empty()) return kRenderNotReadyErr;
    if (!AudioSettingsProblem(settings).empty()) return kAudioSettingsErr;
    SmfPlayer player;
    const SmfOpenResult opened = player.Open(std::move(midi), settings.sampleRate, kMaxSongSeconds);
    if (opened == SmfOpenResult::TooLong) return kSongTooLongErr;
    if (opened != SmfOpenResult::Ok) return kMidiRejectedErr;

    const unsigned ports = std::min(player.Ports(), kMaxRenderPorts);
    const int channels = kMidiChannels * int(ports);
    std::vector<fluid_sfont_t*> fonts;
    for (std::size_t i = 0; i < m_stack.size() && i < m_loaded.size(); ++i) fonts.push_back(m_loaded[i]->font);
    RenderSynth synth(settings, fonts, ports, split ? channels : 1);
    if (!synth.get()) return kMemFullErr;
    const auto tailFrames = std::uint64_t(kMaxTailSeconds * settings.sampleRate);
    const PcmFormat format{kRenderChannels, settings.sampleRate, player.DurationFrames() + tailFrames};
    if (const Status s = sink.Begin(format); s != kNoErr) return s;
    if (split) {
        if (const Status s = split->sinks->Begin(format, channels); s != kNoErr) return s;
    }

    RenderProgress progress(progressHost, label, player.DurationFrames());
    if (split) QuietChannelEffects(player, synth.get(), channels);
    Renderer renderer(synth.get(), settings, ports, sink, progress, split);
    Status status = kNoErr;
    SmfEvent event;
    while (status == kNoErr && player.Next(&event)) {
        status = renderer.RenderTo(event.frame);
        if (status == kNoErr) renderer.Dispatch(event);
    }
    if (status == kNoErr) status = renderer.RenderTo(player.DurationFrames());
    if (status == kNoErr) {
        renderer.ReleaseAll();
        status = renderer.RenderTail(settings.sampleRate, settings.normalise);
    }
    if (frames) *frames = renderer.Frames();
    if (stats) {
        *stats = renderer.Stats();
        stats->ports = player.Ports();
    }
    if (status != kNoErr) return status;
    if (const Status s = sink.Finish(); s != kNoErr) return s;
    progress.Finish();
    return kNoErr;
}

}  // namespace kv
