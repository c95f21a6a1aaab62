#include "audio/synthesizer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <span>

#include "audio/fluidsynth_library.h"
#include "audio/glib_library.h"
#include "audio/render_spool.h"
#include "audio/smf_player.h"
#include "audio/soundfont.h"
#include "audio/tail_detector.h"

namespace kv {

namespace {

// The song renders in long blocks: FluidSynth's per-call cost then hardly counts, and the
// sound does not depend on it, since every event lands between blocks at its own frame. The
// tail goes in short blocks, the detector's step, which decides where the render ends.
constexpr std::size_t kSongBlockFrames = 4096;
constexpr std::size_t kTailBlockFrames = 512;
constexpr int kMidiChannels = 16;

// Only reached once Synthesizer::Create found the library bound.
const FluidSynthApi& Fluid() { return FluidSynthLibrary().api(); }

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
// which would print them; while a SoundFont loads, that log is quiet. FluidSynth itself needs
// GLib, so it is there whenever the synthesiser is; should it not bind, the log just stays as
// it is.
class QuietGlibLog {
public:
    QuietGlibLog() {
        if (const auto& glib = GlibLibrary()) {
            m_set = glib->logSetDefaultHandler;
            m_previous = m_set(Quiet, nullptr);
        }
    }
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

// Settings for a synthesiser that one thread drives without an audio driver.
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

// The synthesiser of one render: made with the render's rate, level and effects, with the
// shared SoundFonts lent to it (the last added is asked first). The SoundFonts are taken back
// before the synthesiser goes, so that they are not unloaded with it.
class RenderSynth {
public:
    RenderSynth(const AudioSettings& s, const std::vector<fluid_sfont_t*>& fonts) {
        m_settings = OfflineSettings(s.sampleRate);
        if (!m_settings) return;
        const FluidSynthApi& fluid = Fluid();
        fluid_settings_t* set = m_settings.get();
        fluid.settingsSetNum(set, "synth.gain", s.gain);
        fluid.settingsSetInt(set, "synth.polyphony", s.polyphony);
        // Every effect value is set, so that no library version's defaults decide the sound.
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
        m_synth.reset(fluid.newSynth(set));
        if (!m_synth) return;
        fluid.setInterpMethod(m_synth.get(), -1, InterpMethod(s.interpolation));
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
    Renderer(fluid_synth_t* synth, int polyphony, PcmSink& out, RenderProgress& progress)
        : m_fluid(Fluid()), m_synth(synth), m_polyphony(polyphony), m_voices(std::size_t(polyphony) + 1),
          m_out(out), m_progress(progress) {}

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
        const int channel = e.status & 0x0F;
        switch (e.status & 0xF0) {
        case 0x80: m_fluid.noteOff(m_synth, channel, e.data1); break;
        case 0x90:
            if (e.data2 == 0)
                m_fluid.noteOff(m_synth, channel, e.data1);
            else
                NoteOn(channel, e.data1, e.data2);
            break;
        case 0xA0: m_fluid.keyPressure(m_synth, channel, e.data1, e.data2); break;
        case 0xB0: m_fluid.cc(m_synth, channel, e.data1, e.data2); break;
        case 0xC0: m_fluid.programChange(m_synth, channel, e.data1); break;
        case 0xD0: m_fluid.channelPressure(m_synth, channel, e.data1); break;
        case 0xE0: m_fluid.pitchBend(m_synth, channel, e.data1 | (e.data2 << 7)); break;
        case 0xF0:
            if (!e.sysex.empty())
                m_fluid.sysex(m_synth, reinterpret_cast<const char*>(e.sysex.data()), int(e.sysex.size()), nullptr,
                                  nullptr, nullptr, 0);
            break;
        default: break;
        }
    }

    // Notes still held at the song's end (or held by a pedal) are let go, so that the tail
    // is their natural release.
    void ReleaseAll() {
        for (int channel = 0; channel < kMidiChannels; ++channel) {
            m_fluid.cc(m_synth, channel, 64, 0);  // sustain
            m_fluid.cc(m_synth, channel, 66, 0);  // sostenuto
            m_fluid.allNotesOff(m_synth, channel);
        }
    }

    std::uint64_t Frames() const { return m_frames; }
    const RenderStats& Stats() const { return m_stats; }

private:
    // A note that finds every voice busy is lost without a word: FluidSynth either cuts a
    // sounding voice short for it or, when none can be freed at once, leaves the note out. So a
    // note counts as lost when the synthesiser was full as it came, or when it filled the
    // synthesiser with more voices than were free: the voices it started (those of the newest
    // note id, known to be its own when that id is new) tell. Only a note that leaves the
    // synthesiser full is looked at.
    void NoteOn(int channel, int key, int velocity) {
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
        m_fluid.writeFloat(m_synth, int(n), b, 0, 2, b, 1, 2);
        if (tail) tail->Feed(std::span<float>(b, n * kRenderChannels));
        Measure(b, n * kRenderChannels);
        if (const Status s = m_out.Write(b, n); s != kNoErr) return s;
        m_frames += n;
        return m_progress.Show(m_frames) ? kNoErr : kProgressProcAborted;
    }

    const FluidSynthApi& m_fluid;
    fluid_synth_t* m_synth;
    int m_polyphony;
    std::vector<fluid_voice_t*> m_voices;  // room for every voice and the list's end
    bool m_looked = false;                 // m_voices was filled once
    unsigned m_newest = 0;                 // the newest note id it held
    PcmSink& m_out;
    RenderProgress& m_progress;
    std::uint64_t m_frames = 0;
    RenderStats m_stats;
    std::array<float, kSongBlockFrames * kRenderChannels> m_buffer{};
};

}  // namespace

struct Synthesizer::Holder {
    SettingsPtr settings;
    SynthPtr synth;  // destroyed before its settings; unloads the SoundFont with it
    fluid_sfont_t* font = nullptr;
    std::string path;

    static std::unique_ptr<Holder> Make() {
        auto h = std::make_unique<Holder>();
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
    if (!FluidSynthLibrary()) return nullptr;
    SilenceSynthLog();
    // FluidSynth must make a synthesiser now, so that a failure shows here and not at the first load.
    if (!Holder::Make()) return nullptr;
    return std::unique_ptr<Synthesizer>(new Synthesizer());
}

std::string Synthesizer::LibraryFailure() { return FluidSynthLibrary().failure(); }

std::string Synthesizer::LibraryVersion() {
    const auto& fluid = FluidSynthLibrary();
    return fluid ? fluid->versionStr() : std::string();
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
        if (!IsRegularFile(path, &err)) return fail(err == EISDIR ? kNotAFileErr : StatusFromErrno(err));
        std::unique_ptr<Holder> next = Holder::Make();
        if (!next) return fail(kMemFullErr);
        int id = FLUID_FAILED;
        {
            QuietGlibLog quiet;
            SingleThreadedLoad oneThread;
            id = Fluid().sfload(next->synth.get(), path.c_str(), 0);
        }
        if (id == FLUID_FAILED) return fail(kSoundFontLoadErr);
        next->font = Fluid().getSfontById(next->synth.get(), id);
        if (!next->font) return fail(kSoundFontLoadErr);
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
                           RenderStats* stats) {
    if (frames) *frames = 0;
    if (stats) *stats = {};
    if (m_stack.empty()) return kRenderNotReadyErr;
    if (!AudioSettingsProblem(settings).empty()) return kAudioSettingsErr;
    if (midi.size() > SmfPlayer::kMaxFileBytes) return kMidiRejectedErr;
    SmfPlayer player;
    const SmfOpenResult opened = player.Open(std::move(midi), settings.sampleRate, kMaxSongSeconds);
    if (opened == SmfOpenResult::TooLong) return kSongTooLongErr;
    if (opened != SmfOpenResult::Ok) return kMidiRejectedErr;

    std::vector<fluid_sfont_t*> fonts;
    for (std::size_t i = 0; i < m_stack.size() && i < m_loaded.size(); ++i) fonts.push_back(m_loaded[i]->font);
    RenderSynth synth(settings, fonts);
    if (!synth.get()) return kMemFullErr;
    const auto tailFrames = std::uint64_t(kMaxTailSeconds * settings.sampleRate);
    const PcmFormat format{kRenderChannels, settings.sampleRate, player.DurationFrames() + tailFrames};
    if (const Status s = sink.Begin(format); s != kNoErr) return s;

    RenderProgress progress(progressHost, label, player.DurationFrames());
    Renderer renderer(synth.get(), settings.polyphony, sink, progress);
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
    if (stats) *stats = renderer.Stats();
    if (status != kNoErr) return status;
    if (const Status s = sink.Finish(); s != kNoErr) return s;
    progress.Finish();
    return kNoErr;
}

}  // namespace kv
