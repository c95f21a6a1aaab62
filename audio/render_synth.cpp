/*
 * Loads a SoundFont once and renders each song on a fresh synthesiser that borrows it. Load reads
 * the font through a temporary synthesiser, detaches it and keeps it in Font together with the
 * settings. Render parses the MIDI data first, then a SongSynth attaches the font for the length
 * of the song and detaches it on the way out. Because the one font is lent out, renders on the
 * same object must not overlap.
 */
#include "audio/render_synth.h"

#include <fluidsynth.h>
#include <sys/stat.h>

#include <cerrno>

#include "audio/midi_render.h"
#include "audio/render_core.h"
#include "audio/smf_player.h"

namespace kv {

namespace {

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};
using SettingsPtr = std::unique_ptr<fluid_settings_t, SettingsDeleter>;
using SynthPtr = std::unique_ptr<fluid_synth_t, SynthDeleter>;

}  // namespace

// The settings and the loaded SoundFont, which no synthesiser owns between renders.
struct RenderSynth::Font {
    SettingsPtr settings;
    fluid_sfont_t* sfont = nullptr;
    // The body runs before the members are destroyed, so settings can still make the synthesiser
    // that takes the font along.
    ~Font() {
        if (!sfont) return;
        // Only a synthesiser frees a loaded SoundFont with everything in it: hand it to one
        // and let that go.
        SynthPtr owner(settings ? new_fluid_synth(settings.get()) : nullptr);
        // Once added, the font belongs to owner and goes with it; deleting it separately is only
        // for the case where it was never handed over.
        if (owner && fluid_synth_add_sfont(owner.get(), sfont) != FLUID_FAILED)
            owner.reset();
        else
            delete_fluid_sfont(sfont);
    }
};

namespace {

// Lends the SoundFont to a synthesiser made for one render and takes it back afterwards,
// before the synthesiser goes (which would delete what it holds).
class SongSynth {
public:
    SongSynth(fluid_settings_t* settings, fluid_sfont_t* sfont)
        : m_synth(new_fluid_synth(settings)), m_sfont(sfont) {
        // A refused font drops the synthesiser too, so a non-null get() means that the font is
        // attached, and the destructor has nothing to detach otherwise.
        if (m_synth && fluid_synth_add_sfont(m_synth.get(), sfont) == FLUID_FAILED) m_synth.reset();
    }
    ~SongSynth() {
        if (m_synth) fluid_synth_remove_sfont(m_synth.get(), m_sfont);
    }
    SongSynth(const SongSynth&) = delete;
    SongSynth& operator=(const SongSynth&) = delete;

    fluid_synth_t* get() const { return m_synth.get(); }

private:
    SynthPtr m_synth;
    fluid_sfont_t* m_sfont;
};

Status FileStatus(const std::string& path) {
    struct stat st{};
    // A path component that is not a folder (ENOTDIR) counts as file not found, like a missing
    // name.
    if (::stat(path.c_str(), &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? kFnfErr : StatusFromErrno(errno);
    return S_ISREG(st.st_mode) ? kNoErr : kNotAFileErr;
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

RenderSynth::RenderSynth(std::unique_ptr<Font> font) : m_font(std::move(font)) {}

// Defaulted here rather than in the header because unique_ptr needs the complete Font to delete
// it.
RenderSynth::~RenderSynth() = default;

std::unique_ptr<RenderSynth> RenderSynth::Load(const std::string& path, Status* status) {
    Status ignored = kNoErr;
    Status& result = status ? *status : ignored;
    result = FileStatus(path);
    if (result != kNoErr) return nullptr;
    SilenceSynthLog();
    auto font = std::make_unique<Font>();
    font->settings.reset(NewRenderSettings());
    if (!font->settings) {
        result = kMemFullErr;
        return nullptr;
    }
    // The SoundFont loads into a synthesiser, which then hands it over.
    SynthPtr loader(new_fluid_synth(font->settings.get()));
    // On this and the later early returns loader is destroyed before font, being declared after
    // it, so the settings outlive the synthesiser made from them.
    if (!loader) {
        result = kMemFullErr;
        return nullptr;
    }
    int id = FLUID_FAILED;
    {
        // The inner scope ends quiet's lifetime right after the load.
        QuietGlibLog quiet;
        id = fluid_synth_sfload(loader.get(), path.c_str(), 1);
    }
    fluid_sfont_t* sfont = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(loader.get(), id);
    // Removing detaches the font without freeing it. Without this step the font would be deleted
    // along with loader, and Font would keep a dangling pointer.
    if (!sfont || fluid_synth_remove_sfont(loader.get(), sfont) != FLUID_OK) {
        result = kSoundFontLoadErr;
        return nullptr;
    }
    font->sfont = sfont;
    loader.reset();
    // The constructor is private, so make_unique cannot call it.
    std::unique_ptr<RenderSynth> synth(new RenderSynth(std::move(font)));
    synth->m_path = path;
    result = kNoErr;
    return synth;
}

Status RenderSynth::Render(std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost* progress,
                           const std::string& displayName) {
    if (midi.size() > SmfPlayer::kMaxFileBytes) return kMidiRejectedErr;
    SmfPlayer player;
    // A song over kMaxSongSeconds is rejected with the same status as data that is not MIDI.
    if (player.Open(std::move(midi), kRenderSampleRate, kMaxSongSeconds) != SmfOpenResult::Ok)
        return kMidiRejectedErr;
    // Made only after the song has parsed, so rejected input costs no synthesiser. Its destructor
    // takes the font back on each return below.
    SongSynth synth(m_font->settings.get(), m_font->sfont);
    if (!synth.get()) return kMemFullErr;
    return RenderSongOn(synth.get(), player, sink, progress, displayName);
}

Status RenderSynth::RenderFile(const std::string& input, PcmSink& sink, ProgressHost* progress,
                               const std::string& displayName) {
    std::vector<std::uint8_t> bytes;
    if (const Status s = ReadMidiInput(input, &bytes); s != kNoErr) return s;
    return Render(std::move(bytes), sink, progress, displayName.empty() ? FileNameOf(input) : displayName);
}

}  // namespace kv
