#include "audio/synthesizer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "audio/fluidsynth_library.h"
#include "audio/glib_library.h"
#include "audio/smf_player.h"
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

// The synthesiser of one render: made with the render's rate, level and effects, with the
// shared SoundFont lent to it. The SoundFont is taken back before the synthesiser goes, so
// that it is not unloaded with it.
class RenderSynth {
public:
    RenderSynth(const AudioSettings& s, fluid_sfont_t* font) {
        m_settings = OfflineSettings(s.sampleRate);
        if (!m_settings) return;
        const FluidSynthApi& fluid = Fluid();
        fluid_settings_t* set = m_settings.get();
        fluid.settingsSetNum(set, "synth.gain", s.gain);
        fluid.settingsSetInt(set, "synth.reverb.active", s.reverb ? 1 : 0);
        fluid.settingsSetInt(set, "synth.chorus.active", s.chorus ? 1 : 0);
        m_synth.reset(fluid.newSynth(set));
        if (m_synth && fluid.addSfont(m_synth.get(), font) != FLUID_FAILED) m_font = font;
    }
    ~RenderSynth() {
        if (m_font) Fluid().removeSfont(m_synth.get(), m_font);
        m_synth.reset();
    }
    RenderSynth(const RenderSynth&) = delete;
    RenderSynth& operator=(const RenderSynth&) = delete;

    fluid_synth_t* get() const { return m_font ? m_synth.get() : nullptr; }

private:
    SettingsPtr m_settings;
    SynthPtr m_synth;  // destroyed before its settings
    fluid_sfont_t* m_font = nullptr;
};

bool IsRegularFile(const std::string& path, int* err) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *err = errno;
        return false;
    }
    *err = S_ISREG(st.st_mode) ? 0 : EISDIR;
    return S_ISREG(st.st_mode);
}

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

// Sends a song's events to one synthesiser: those of its channels and every system exclusive.
// A song's channels can be spread over two synthesisers, each rendering its own, whose sounds
// add up: FluidSynth's voices, reverb and chorus are sums of what each channel gives them.
class Lane {
public:
    Lane(fluid_synth_t* synth, SmfPlayer& player, std::uint16_t channels)
        : m_fluid(Fluid()), m_synth(synth), m_player(player), m_channels(channels),
          m_songEnd(player.DurationFrames()) {
        m_hasEvent = m_player.Next(&m_event);
    }

    // Renders the lane's next n frames into out (stereo, interleaved), each event applied at
    // its own frame; at the song's end its held notes are let go, so that the tail is their
    // natural release. FluidSynth's sound does not depend on how the frames are asked for.
    void Produce(float* out, std::size_t n) {
        while (n > 0) {
            std::size_t k = n;
            if (!m_released) {
                const std::uint64_t stop = m_hasEvent ? m_event.frame : m_songEnd;
                if (m_frame >= stop) {
                    if (m_hasEvent) {
                        if (Plays(m_event)) Dispatch(m_event);
                        m_hasEvent = m_player.Next(&m_event);
                    } else {
                        ReleaseAll();
                        m_released = true;
                    }
                    continue;
                }
                k = std::size_t(std::min<std::uint64_t>(n, stop - m_frame));
            }
            m_fluid.writeFloat(m_synth, int(k), out, 0, 2, out, 1, 2);
            out += k * kRenderChannels;
            n -= k;
            m_frame += k;
        }
    }

private:
    bool Plays(const SmfEvent& e) const { return e.status >= 0xF0 || ((m_channels >> (e.status & 0x0F)) & 1) != 0; }

    void Dispatch(const SmfEvent& e) {
        const int channel = e.status & 0x0F;
        switch (e.status & 0xF0) {
        case 0x80: m_fluid.noteOff(m_synth, channel, e.data1); break;
        case 0x90:
            if (e.data2 == 0)
                m_fluid.noteOff(m_synth, channel, e.data1);
            else
                m_fluid.noteOn(m_synth, channel, e.data1, e.data2);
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

    // Notes still held at the song's end (or held by a pedal) are let go.
    void ReleaseAll() {
        for (int channel = 0; channel < kMidiChannels; ++channel) {
            m_fluid.cc(m_synth, channel, 64, 0);  // sustain
            m_fluid.cc(m_synth, channel, 66, 0);  // sostenuto
            m_fluid.allNotesOff(m_synth, channel);
        }
    }

    const FluidSynthApi& m_fluid;
    fluid_synth_t* m_synth;
    SmfPlayer& m_player;
    const std::uint16_t m_channels;
    const std::uint64_t m_songEnd;
    SmfEvent m_event;
    bool m_hasEvent = false;
    bool m_released = false;
    std::uint64_t m_frame = 0;
};

constexpr std::uint16_t kAllChannels = 0xFFFF;

// The channels a second synthesiser renders: the song's channels with notes, busiest first,
// each to the lane with fewer notes so far (the first at a tie). Decided by the song alone,
// so that a file sounds the same whichever thread renders each lane. None for a song whose
// notes use one channel.
std::uint16_t SecondLaneChannels(SmfPlayer& player) {
    std::array<std::uint64_t, kMidiChannels> notes{};
    SmfEvent e;
    while (player.Next(&e))
        if ((e.status & 0xF0) == 0x90 && e.data2 != 0) ++notes[e.status & 0x0F];
    player.Rewind();
    std::array<int, kMidiChannels> order{};
    for (int ch = 0; ch < kMidiChannels; ++ch) order[std::size_t(ch)] = ch;
    std::stable_sort(order.begin(), order.end(),
                     [&notes](int a, int b) { return notes[std::size_t(a)] > notes[std::size_t(b)]; });
    std::array<std::uint64_t, 2> load{};
    std::uint16_t second = 0;
    int used = 0;
    for (const int ch : order) {
        if (notes[std::size_t(ch)] == 0) break;
        ++used;
        const std::size_t lane = load[1] < load[0] ? 1 : 0;
        load[lane] += notes[std::size_t(ch)];
        if (lane == 1) second = std::uint16_t(second | (1u << ch));
    }
    return used >= 2 ? second : 0;
}

// Progress and stop of a render, and where its sound goes.
class Mixer {
public:
    Mixer(PcmSink& out, RenderProgress& progress) : m_out(out), m_progress(progress) {}

    // Renders the song to its end, then its tail until it falls silent (or until its bound,
    // faded out there). produce(out, n) gives the next n frames of the whole song.
    template <class Produce>
    Status Run(std::uint64_t songFrames, unsigned sampleRate, Produce&& produce) {
        while (m_frames < songFrames) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kSongBlockFrames, songFrames - m_frames));
            if (const Status s = Block(n, nullptr, produce); s != kNoErr) return s;
        }
        TailSettings settings;
        settings.silenceDbfs = kTailSilenceDbfs;
        settings.maxSeconds = kMaxTailSeconds;
        TailDetector tail(sampleRate, kRenderChannels, settings);
        while (!tail.Done()) {
            if (const Status s = Block(tail.NextBlockFrames(kTailBlockFrames), &tail, produce); s != kNoErr) return s;
        }
        return kNoErr;
    }

    std::uint64_t Frames() const { return m_frames; }

private:
    template <class Produce>
    Status Block(std::size_t n, TailDetector* tail, Produce& produce) {
        float* b = m_buffer.data();
        if (!produce(b, n)) return kMemFullErr;
        if (tail) tail->Feed(std::span<float>(b, n * kRenderChannels));
        if (const Status s = m_out.Write(b, n); s != kNoErr) return s;
        m_frames += n;
        return m_progress.Show(m_frames) ? kNoErr : kProgressProcAborted;
    }

    PcmSink& m_out;
    RenderProgress& m_progress;
    std::uint64_t m_frames = 0;
    std::array<float, kSongBlockFrames * kRenderChannels> m_buffer{};
};

// Adds a lane's frames to what the first lane rendered: always in this order, so that the
// sum is the same bytes whichever thread rendered the second lane.
void AddLane(float* out, const float* lane, std::size_t n) {
    for (std::size_t i = 0; i < n * kRenderChannels; ++i) out[i] += lane[i];
}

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

// A render's second lane in a thread of its own, a few blocks ahead of the mix: its own
// synthesiser on the helper's own copy of the SoundFont (loaded there on first use; FluidSynth
// keeps one copy of the samples), its own player over the song. Nothing of it is shared with
// the render's thread but the blocks handed over.
class Synthesizer::AheadLane {
public:
    AheadLane(std::unique_ptr<Holder>& helper, std::string soundFont, const AudioSettings& settings, std::vector<std::uint8_t> midi,
              std::uint16_t channels)
        : m_helper(helper), m_soundFont(std::move(soundFont)), m_settings(settings), m_midi(std::move(midi)),
          m_channels(channels) {
        m_thread = std::thread([this] { Work(); });
    }
    ~AheadLane() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    AheadLane(const AheadLane&) = delete;
    AheadLane& operator=(const AheadLane&) = delete;

    // Adds the lane's next n frames to out. False when the thread could not start its
    // synthesiser; it then has rendered nothing, and the lane is rendered in line.
    bool AddTo(float* out, std::size_t n) {
        while (n > 0) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_filled > 0 || m_failed; });
            if (m_failed) return false;
            Block& b = m_blocks[m_front];
            lock.unlock();
            // The front block is this thread's until it is given back below.
            const std::size_t k = std::min(n, kSongBlockFrames - m_taken);
            AddLane(out, b.data() + m_taken * kRenderChannels, k);
            out += k * kRenderChannels;
            n -= k;
            m_taken += k;
            if (m_taken == kSongBlockFrames) {
                m_taken = 0;
                m_front = (m_front + 1) % kAhead;
                lock.lock();
                --m_filled;
                lock.unlock();
                m_changed.notify_all();
            }
        }
        return true;
    }

private:
    static constexpr std::size_t kAhead = 4;
    using Block = std::array<float, kSongBlockFrames * kRenderChannels>;

    void Work() {
        fluid_sfont_t* font = LoadHelper();
        std::optional<RenderSynth> synth;
        SmfPlayer player;
        if (font) synth.emplace(m_settings, font);
        const bool ready = synth && synth->get() &&
                           player.Open(std::move(m_midi), m_settings.sampleRate, kMaxSongSeconds) == SmfOpenResult::Ok;
        if (!ready) {
            {
                std::lock_guard lock(m_mutex);
                m_failed = true;
            }
            m_changed.notify_all();
            return;
        }
        Lane lane(synth->get(), player, m_channels);
        std::size_t back = 0;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_filled < kAhead || m_stop; });
                if (m_stop) return;
            }
            // A free block is this thread's until it is counted in below.
            lane.Produce(m_blocks[back].data(), kSongBlockFrames);
            back = (back + 1) % kAhead;
            {
                std::lock_guard lock(m_mutex);
                ++m_filled;
            }
            m_changed.notify_all();
        }
    }

    fluid_sfont_t* LoadHelper() {
        if (m_helper && m_helper->font && m_helper->path == m_soundFont) return m_helper->font;
        std::unique_ptr<Holder> next = Holder::Make();
        if (!next) return nullptr;
        int id = FLUID_FAILED;
        {
            QuietGlibLog quiet;
            id = Fluid().sfload(next->synth.get(), m_soundFont.c_str(), 0);
        }
        if (id == FLUID_FAILED) return nullptr;
        next->font = Fluid().getSfontById(next->synth.get(), id);
        if (!next->font) return nullptr;
        next->path = m_soundFont;
        m_helper = std::move(next);
        return m_helper->font;
    }

    std::unique_ptr<Holder>& m_helper;
    const std::string m_soundFont;
    const AudioSettings m_settings;
    std::vector<std::uint8_t> m_midi;
    const std::uint16_t m_channels;
    std::array<Block, kAhead> m_blocks{};
    std::size_t m_front = 0;   // the render's thread: the block it reads
    std::size_t m_taken = 0;   // frames of the front block already added
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_filled = 0;  // blocks rendered and not yet read
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_thread;
};


Synthesizer::Synthesizer(std::unique_ptr<Holder> holder) : m_holder(std::move(holder)) {}

Synthesizer::~Synthesizer() = default;

std::unique_ptr<Synthesizer> Synthesizer::Create() {
    if (!FluidSynthLibrary()) return nullptr;
    SilenceSynthLog();
    std::unique_ptr<Holder> holder = Holder::Make();
    if (!holder) return nullptr;
    return std::unique_ptr<Synthesizer>(new Synthesizer(std::move(holder)));
}

std::string Synthesizer::LibraryFailure() { return FluidSynthLibrary().failure(); }

std::string Synthesizer::LibraryVersion() {
    const auto& fluid = FluidSynthLibrary();
    return fluid ? fluid->versionStr() : std::string();
}

bool Synthesizer::HasSoundFont() const { return m_holder->font != nullptr; }

const std::string& Synthesizer::SoundFontPath() const { return m_holder->path; }

Status Synthesizer::LoadSoundFont(const std::string& path) {
    if (m_holder->font && m_holder->path == path) return kNoErr;
    int err = 0;
    if (!IsRegularFile(path, &err)) return err == EISDIR ? kNotAFileErr : StatusFromErrno(err);
    // A new holder loads it, so that the old SoundFont stays whole until the new one is in.
    std::unique_ptr<Holder> next = Holder::Make();
    if (!next) return kMemFullErr;
    int id = FLUID_FAILED;
    {
        QuietGlibLog quiet;
        id = Fluid().sfload(next->synth.get(), path.c_str(), 0);
    }
    if (id == FLUID_FAILED) return kSoundFontLoadErr;
    next->font = Fluid().getSfontById(next->synth.get(), id);
    if (!next->font) return kSoundFontLoadErr;
    next->path = path;
    m_holder = std::move(next);
    m_helper.reset();  // a copy of the SoundFont before
    return kNoErr;
}

void Synthesizer::UnloadSoundFont() {
    m_helper.reset();
    if (!m_holder->font) return;
    if (std::unique_ptr<Holder> empty = Holder::Make()) m_holder = std::move(empty);
}

Status Synthesizer::Render(std::vector<std::uint8_t> midi, const AudioSettings& settings, PcmSink& sink,
                           ProgressHost* progressHost, const RenderLabel& label, std::uint64_t* frames,
                           RenderThreads* threads) {
    if (frames) *frames = 0;
    if (!m_holder->font) return kRenderNotReadyErr;
    if (!AudioSettingsProblem(settings).empty()) return kAudioSettingsErr;
    if (midi.size() > SmfPlayer::kMaxFileBytes) return kMidiRejectedErr;
    std::vector<std::uint8_t> secondMidi = midi;
    SmfPlayer player;
    const SmfOpenResult opened = player.Open(std::move(midi), settings.sampleRate, kMaxSongSeconds);
    if (opened == SmfOpenResult::TooLong) return kSongTooLongErr;
    if (opened != SmfOpenResult::Ok) return kMidiRejectedErr;

    const std::uint16_t second = SecondLaneChannels(player);
    RenderSynth synth(settings, m_holder->font);
    if (!synth.get()) return kMemFullErr;
    const auto tailFrames = std::uint64_t(kMaxTailSeconds * settings.sampleRate);
    const PcmFormat format{kRenderChannels, settings.sampleRate, player.DurationFrames() + tailFrames};
    if (const Status s = sink.Begin(format); s != kNoErr) return s;

    RenderProgress progress(progressHost, label, player.DurationFrames());
    Mixer mixer(sink, progress);
    Lane first(synth.get(), player, second ? std::uint16_t(~second) : kAllChannels);
    Status status = kNoErr;
    if (second == 0) {
        status = mixer.Run(player.DurationFrames(), settings.sampleRate, [&first](float* out, std::size_t n) {
            first.Produce(out, n);
            return true;
        });
    } else {
        // The second lane: in a thread of its own when the run has one to spare, else in line
        // here, on the same SoundFont.
        RenderThreads::Lease lease(threads);
        std::unique_ptr<AheadLane> ahead;
        if (lease) ahead = std::make_unique<AheadLane>(m_helper, m_holder->path, settings, secondMidi, second);
        std::optional<RenderSynth> inLineSynth;
        std::optional<SmfPlayer> inLinePlayer;
        std::optional<Lane> inLine;
        std::vector<float> scratch;
        const auto startInLine = [&]() {
            inLineSynth.emplace(settings, m_holder->font);
            if (!inLineSynth->get()) return false;
            inLinePlayer.emplace();
            if (inLinePlayer->Open(std::move(secondMidi), settings.sampleRate, kMaxSongSeconds) != SmfOpenResult::Ok)
                return false;
            inLine.emplace(inLineSynth->get(), *inLinePlayer, second);
            scratch.resize(kSongBlockFrames * kRenderChannels);
            return true;
        };
        if (!ahead && !startInLine()) return kMemFullErr;
        status = mixer.Run(player.DurationFrames(), settings.sampleRate, [&](float* out, std::size_t n) {
            first.Produce(out, n);
            if (ahead) {
                if (ahead->AddTo(out, n)) return true;
                // Its synthesiser could not start: it rendered nothing, and the lane goes on here.
                ahead.reset();
                lease.Release();
                if (!startInLine()) return false;
            }
            inLine->Produce(scratch.data(), n);
            AddLane(out, scratch.data(), n);
            return true;
        });
    }
    if (frames) *frames = mixer.Frames();
    if (status != kNoErr) return status;
    if (const Status s = sink.Finish(); s != kNoErr) return s;
    progress.Finish();
    return kNoErr;
}

}  // namespace kv
