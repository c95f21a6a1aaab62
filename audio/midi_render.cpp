#include "audio/midi_render.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "audio/aiff_output.h"
#include "audio/render_core.h"
#include "audio/smf_player.h"

namespace {

constexpr std::size_t kBlockFrames = 512;
// A block whose peak stays at or below this counts as silent (about -72 dBFS; above dither).
constexpr int kSilencePeak = 8;
// The tail ends after this many silent blocks in a row (about 46 ms).
constexpr int kSilentBlocksToEnd = 4;
// A tail cut at its limit fades out over this long instead of stopping with a click.
constexpr double kTailFadeSeconds = 0.1;
constexpr int kMidiChannels = 16;
const char* const kProgressTitle = "Rendering to AIFF";

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};

struct Synthesizer {
    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings;
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth;  // destroyed before its settings
    int fontId = -1;
    std::string fontPath;
};

struct RenderService {
    std::unique_ptr<Synthesizer> synth;
    std::string chosen;      // empty: default search
    std::string failedPath;  // the SoundFont that last failed to load
    std::optional<std::vector<std::string>> searchList;
};

RenderService& Service() {
    static RenderService service;
    return service;
}

// FluidSynth would print to stderr; it stays quiet.
void QuietLog(int, const char*, void*) {}

bool IsRegularFile(const std::string& path, int* err = nullptr) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        if (err) *err = errno;
        return false;
    }
    if (err) *err = S_ISREG(st.st_mode) ? 0 : EISDIR;
    return S_ISREG(st.st_mode);
}

Status LoadSoundFont(RenderService& service, const std::string& path) {
    Synthesizer& s = *service.synth;
    if (s.fontId >= 0 && s.fontPath == path) return kNoErr;
    int err = 0;
    if (!IsRegularFile(path, &err)) return err == EISDIR ? kNotAFileErr : StatusFromErrno(err);
    int id = FLUID_FAILED;
    {
        QuietGlibLog quiet;
        id = fluid_synth_sfload(s.synth.get(), path.c_str(), 1);
    }
    if (id == FLUID_FAILED) {
        service.failedPath = path;
        return kSoundFontLoadErr;
    }
    if (s.fontId >= 0) fluid_synth_sfunload(s.synth.get(), s.fontId, 1);
    s.fontId = id;
    s.fontPath = path;
    if (service.failedPath == path) service.failedPath.clear();
    return kNoErr;
}

}  // namespace

Status ReadMidiInput(const std::string& path, std::vector<std::uint8_t>* bytes) {
    // Non-blocking, so that a named pipe in place of the file cannot stall the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kFnfErr : StatusFromErrno(errno);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st{};
    if (fstat(fd, &st) != 0) return StatusFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kNotAFileErr;
    if (std::uint64_t(st.st_size) > SmfPlayer::kMaxFileBytes) return kMidiRejectedErr;
    bytes->resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return StatusFromErrno(errno);
        }
        if (n == 0) break;  // shrank while we read: take what is there
        got += std::size_t(n);
    }
    bytes->resize(got);
    return kNoErr;
}

namespace {

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Progress through the song, shown at most every tenth of a second or per percent.
class RenderProgress {
public:
    RenderProgress(ProgressHost* host, const std::string& name, std::uint64_t songFrames)
        : m_songFrames(songFrames) {
        if (host) {
            ProgressRequest request;
            request.title = kProgressTitle;
            request.message = name;
            request.maximum = 100;
            request.canAbort = true;
            m_display = host->OpenProgress(request);
        }
        m_last = std::chrono::steady_clock::now();
    }

    // False once the user has asked to stop.
    bool Show(std::uint64_t frames) {
        if (!m_display) return true;
        const int percent = m_songFrames == 0
                                ? 99
                                : int(std::min<std::uint64_t>(99, frames * 100 / m_songFrames));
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

// Power-on state and true silence. The reset alone only releases the voices, which then
// ring on; cutting them after the reset also empties the effect units. The cut takes effect
// as the synthesiser runs, so a little sound is made and thrown away until no voice is left.
void ResetSynth(fluid_synth_t* synth) {
    fluid_synth_system_reset(synth);
    fluid_synth_all_sounds_off(synth, -1);
    std::array<std::int16_t, 2 * 64> scrap{};
    for (int i = 0; i < 16 && fluid_synth_get_active_voice_count(synth) > 0; ++i)
        fluid_synth_write_s16(synth, 64, scrap.data(), 0, 2, scrap.data(), 1, 2);
}

// Resets the synthesiser when a render ends, however it ends, so that nothing of one file
// sounds into the next.
struct SynthResetGuard {
    fluid_synth_t* synth;
    ~SynthResetGuard() { ResetSynth(synth); }
};

class Renderer {
public:
    Renderer(fluid_synth_t* synth, kv::PcmSink& out, RenderProgress& progress)
        : m_synth(synth), m_out(out), m_progress(progress) {}

    Status RenderTo(std::uint64_t frame) {
        while (m_frames < frame) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kBlockFrames, frame - m_frames));
            if (const Status s = Block(n, nullptr); s != kNoErr) return s;
        }
        return kNoErr;
    }

    // Keeps the tail until it falls silent, at most maxFrames long.
    Status RenderTail(std::uint64_t maxFrames) {
        const std::uint64_t fadeFrames = std::uint64_t(kTailFadeSeconds * kRenderSampleRate);
        std::uint64_t tail = 0;
        int silentBlocks = 0;
        while (tail < maxFrames && silentBlocks < kSilentBlocksToEnd) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kBlockFrames, maxFrames - tail));
            int peak = 0;
            const std::uint64_t fadeFrom = maxFrames > fadeFrames ? maxFrames - fadeFrames : 0;
            if (const Status s = Block(n, &peak, tail, fadeFrom, maxFrames); s != kNoErr) return s;
            tail += n;
            silentBlocks = peak <= kSilencePeak ? silentBlocks + 1 : 0;
        }
        return kNoErr;
    }

    void Dispatch(const SmfEvent& e) {
        const int channel = e.status & 0x0F;
        switch (e.status & 0xF0) {
        case 0x80: fluid_synth_noteoff(m_synth, channel, e.data1); break;
        case 0x90:
            if (e.data2 == 0)
                fluid_synth_noteoff(m_synth, channel, e.data1);
            else
                fluid_synth_noteon(m_synth, channel, e.data1, e.data2);
            break;
        case 0xA0: fluid_synth_key_pressure(m_synth, channel, e.data1, e.data2); break;
        case 0xB0: fluid_synth_cc(m_synth, channel, e.data1, e.data2); break;
        case 0xC0: fluid_synth_program_change(m_synth, channel, e.data1); break;
        case 0xD0: fluid_synth_channel_pressure(m_synth, channel, e.data1); break;
        case 0xE0: fluid_synth_pitch_bend(m_synth, channel, e.data1 | (e.data2 << 7)); break;
        case 0xF0:
            if (!e.sysex.empty())
                fluid_synth_sysex(m_synth, reinterpret_cast<const char*>(e.sysex.data()),
                                  int(e.sysex.size()), nullptr, nullptr, nullptr, 0);
            break;
        default: break;
        }
    }

    // Notes still held at the song's end (or held by a pedal) are let go, so that the tail
    // is their natural release.
    void ReleaseAll() {
        for (int channel = 0; channel < kMidiChannels; ++channel) {
            fluid_synth_cc(m_synth, channel, 64, 0);  // sustain
            fluid_synth_cc(m_synth, channel, 66, 0);  // sostenuto
            fluid_synth_all_notes_off(m_synth, channel);
        }
    }

private:
    // Renders n frames and writes them. In the tail, also measures the peak (before any fade)
    // and fades frames from fadeFrom towards fadeEnd, counted from the tail's start.
    Status Block(std::size_t n, int* peak, std::uint64_t tailPos = 0, std::uint64_t fadeFrom = 0,
                 std::uint64_t fadeEnd = 0) {
        std::int16_t* b = m_buffer.data();
        fluid_synth_write_s16(m_synth, int(n), b, 0, 2, b, 1, 2);
        if (peak) {
            for (std::size_t i = 0; i < n * 2; ++i) *peak = std::max(*peak, std::abs(int(b[i])));
            if (tailPos + n > fadeFrom) {
                for (std::size_t f = 0; f < n; ++f) {
                    const std::uint64_t at = tailPos + f;
                    if (at < fadeFrom) continue;
                    const double gain = double(fadeEnd - at) / double(fadeEnd - fadeFrom);
                    b[2 * f] = std::int16_t(b[2 * f] * gain);
                    b[2 * f + 1] = std::int16_t(b[2 * f + 1] * gain);
                }
            }
        }
        if (const Status s = m_out.Write(b, n); s != kNoErr) return s;
        m_frames += n;
        return m_progress.Show(m_frames) ? kNoErr : kProgressProcAborted;
    }

    fluid_synth_t* m_synth;
    kv::PcmSink& m_out;
    RenderProgress& m_progress;
    std::uint64_t m_frames = 0;
    std::array<std::int16_t, kBlockFrames * 2> m_buffer{};
};

}  // namespace

fluid_settings_t* NewRenderSettings() {
    fluid_settings_t* set = new_fluid_settings();
    if (!set) return nullptr;
    fluid_settings_setnum(set, "synth.sample-rate", kRenderSampleRate);
    fluid_settings_setint(set, "synth.audio-channels", 1);  // one stereo pair
    fluid_settings_setint(set, "synth.threadsafe-api", 0);  // one thread drives it
    fluid_settings_setint(set, "synth.cpu-cores", 1);
    fluid_settings_setint(set, "synth.lock-memory", 0);
    fluid_settings_setint(set, "synth.verbose", 0);
    return set;
}

void SilenceSynthLog() {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        fluid_set_log_function(level, QuietLog, nullptr);
}

Status RenderSongOn(fluid_synth_t* synth, SmfPlayer& player, kv::PcmSink& sink, ProgressHost* progressHost,
                    const std::string& displayName) {
    if (const Status s = sink.Begin(kv::PcmFormat{kRenderChannels, kRenderSampleRate}); s != kNoErr) return s;
    RenderProgress progress(progressHost, displayName, player.DurationFrames());
    Renderer renderer(synth, sink, progress);

    SmfEvent event;
    while (player.Next(&event)) {
        if (const Status s = renderer.RenderTo(event.frame); s != kNoErr) return s;
        renderer.Dispatch(event);
    }
    if (const Status s = renderer.RenderTo(player.DurationFrames()); s != kNoErr) return s;
    renderer.ReleaseAll();
    const auto tailFrames = std::uint64_t(kMaxTailSeconds * kRenderSampleRate);
    if (const Status s = renderer.RenderTail(tailFrames); s != kNoErr) return s;
    if (const Status s = sink.Finish(); s != kNoErr) return s;
    progress.Finish();
    return kNoErr;
}

namespace {

std::mutex gQuietLogMutex;
int gQuietLogHolders = 0;
GLogFunc gLogBeforeQuiet = nullptr;

void QuietGlib(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

// GLib's handler is one for the process; SoundFonts may load in several threads at once.
QuietGlibLog::QuietGlibLog() {
    std::lock_guard lock(gQuietLogMutex);
    if (gQuietLogHolders++ == 0) gLogBeforeQuiet = g_log_set_default_handler(QuietGlib, nullptr);
}

QuietGlibLog::~QuietGlibLog() {
    std::lock_guard lock(gQuietLogMutex);
    if (--gQuietLogHolders == 0) g_log_set_default_handler(gLogBeforeQuiet, nullptr);
}

Status StartSynthesizer() {
    RenderService& service = Service();
    if (service.synth) return kNoErr;
    SilenceSynthLog();
    auto s = std::make_unique<Synthesizer>();
    s->settings.reset(NewRenderSettings());
    if (!s->settings) return kMemFullErr;
    s->synth.reset(new_fluid_synth(s->settings.get()));
    if (!s->synth) return kMemFullErr;
    service.synth = std::move(s);
    service.failedPath.clear();
    return kNoErr;
}

void StopSynthesizer() {
    RenderService& service = Service();
    service.synth.reset();
    service.failedPath.clear();
}

std::string DefaultSoundFontPath() {
    const RenderService& service = Service();
    return FirstExistingSoundFont(service.searchList ? *service.searchList
                                                     : DefaultSoundFontCandidates());
}

std::string CurrentSoundFontPath() {
    const RenderService& service = Service();
    return service.chosen.empty() ? DefaultSoundFontPath() : service.chosen;
}

void SetSoundFontSearchList(std::optional<std::vector<std::string>> candidates) {
    Service().searchList = std::move(candidates);
}

SoundFontIssue CurrentSoundFontIssue() {
    const RenderService& service = Service();
    if (!service.synth) return SoundFontIssue::NotStarted;
    const std::string path = CurrentSoundFontPath();
    if (path.empty()) return SoundFontIssue::NoneInstalled;
    // A loaded SoundFont stays usable even if its file has gone since.
    if (service.synth->fontId >= 0 && service.synth->fontPath == path) return SoundFontIssue::None;
    int err = 0;
    if (!IsRegularFile(path, &err))
        return err == EISDIR ? SoundFontIssue::ChosenNotAFile : SoundFontIssue::ChosenMissing;
    if (path == service.failedPath) return SoundFontIssue::NotLoadable;
    return SoundFontIssue::None;
}

bool SynthesizerReady() { return CurrentSoundFontIssue() == SoundFontIssue::None; }

Status SetSoundFont(const std::string& path) {
    RenderService& service = Service();
    if (path.empty()) {
        service.chosen.clear();
        const std::string found = DefaultSoundFontPath();
        if (found.empty()) return kFnfErr;
        return service.synth ? LoadSoundFont(service, found) : kNoErr;
    }
    int err = 0;
    if (!IsRegularFile(path, &err)) return err == EISDIR ? kNotAFileErr : StatusFromErrno(err);
    if (service.synth) {
        if (const Status s = LoadSoundFont(service, path); s != kNoErr) return s;
    }
    service.chosen = path;
    return kNoErr;
}

Status LoadCurrentSoundFont() {
    RenderService& service = Service();
    if (!service.synth) return kRenderNotReadyErr;
    const std::string font = CurrentSoundFontPath();
    if (font.empty() || font == service.failedPath) return kRenderNotReadyErr;
    return LoadSoundFont(service, font) == kNoErr ? kNoErr : kRenderNotReadyErr;
}

Status RenderMidi(std::vector<std::uint8_t> midi, kv::PcmSink& sink, ProgressHost* progressHost,
                  const std::string& displayName) {
    RenderService& service = Service();
    if (!service.synth) return kRenderNotReadyErr;
    if (midi.size() > SmfPlayer::kMaxFileBytes) return kMidiRejectedErr;
    SmfPlayer player;
    if (player.Open(std::move(midi), kRenderSampleRate, kMaxSongSeconds) != SmfOpenResult::Ok)
        return kMidiRejectedErr;

    const std::string font = CurrentSoundFontPath();
    if (font.empty() || font == service.failedPath) return kRenderNotReadyErr;
    if (LoadSoundFont(service, font) != kNoErr) return kRenderNotReadyErr;

    fluid_synth_t* synth = service.synth->synth.get();
    ResetSynth(synth);
    SynthResetGuard reset{synth};
    return RenderSongOn(synth, player, sink, progressHost, displayName);
}

Status RenderMidiFile(const PlatformString& input, kv::PcmSink& sink, ProgressHost* progressHost,
                      const std::string& displayName) {
    if (!Service().synth) return kRenderNotReadyErr;
    std::vector<std::uint8_t> bytes;
    if (const Status s = ReadMidiInput(input, &bytes); s != kNoErr) return s;
    return RenderMidi(std::move(bytes), sink, progressHost, displayName.empty() ? FileNameOf(input) : displayName);
}

Status RenderMidiToAiff(const PlatformString& input, const PlatformString& output,
                        ProgressHost* progressHost, const std::string& displayName) {
    AiffOutput out;
    out.SetTarget(output);
    return RenderMidiFile(input, out, progressHost, displayName);
}

namespace kv {

RenderResult RenderSongFile(const std::filesystem::path& midi, PcmSink& sink, ProgressHost& host,
                            const std::string& displayName) {
    const Status status = RenderMidiFile(midi.native(), sink, &host, displayName);
    if (status == kNoErr) return {RenderEnd::Rendered, {}};
    if (status == kProgressProcAborted) return {RenderEnd::Stopped, RenderStatusText(status)};
    return {RenderEnd::Failed, RenderStatusText(status)};
}

}  // namespace kv

std::string RenderStatusText(Status status) {
    switch (status) {
    case kNoErr: return "rendered";
    case kFnfErr: return "the file does not exist";
    case kNotAFileErr: return "not a file";
    case kMidiRejectedErr: return "not a Standard MIDI File the synthesiser can play";
    case kRenderNotReadyErr: return "no usable SoundFont (or the synthesiser is not running)";
    case kSoundFontLoadErr: return "the synthesiser cannot read the SoundFont";
    case kDirNotFoundErr: return "the output folder does not exist";
    case kPermErr: return "permission denied";
    case kWriteProtectErr: return "the output folder is read-only";
    case kDiskFullErr: return "the disk is full";
    case kProgressProcAborted: return "stopped";
    case kIoErr: return "input/output error";
    default: return "failed with status " + std::to_string(status);
    }
}

SoundFontIssue SoundFontIssueForStatus(Status status) {
    switch (status) {
    case kNoErr: return SoundFontIssue::None;
    case kFnfErr: return SoundFontIssue::ChosenMissing;
    case kNotAFileErr: return SoundFontIssue::ChosenNotAFile;
    default: return SoundFontIssue::NotLoadable;
    }
}
