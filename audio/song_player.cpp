/*
 * Plays a MIDI song live through FluidSynth. Start makes the settings, synthesiser, player and
 * audio driver in that order, each built on the ones before, and gathers them in a Parts that
 * frees whatever exists when a later step fails. Once Start has returned, the driver pulls sound
 * from the synthesiser by itself, and the song moves on with the samples rendered. Playing and
 * Stop work on the same Parts; Stop destroys it, and its absence marks a stopped song from then
 * on.
 */
#include "audio/song_player.h"

#include <fluidsynth.h>

#include <vector>

#include "audio/fluidsynth_library.h"
#include "audio/library_binding.h"
#include "audio/synthesizer.h"

namespace kv {

namespace {

// Filled by position in Api, so both lists must keep the same order. The types catch most slips,
// but play, stop and status share one signature, and swapping them would still compile.
struct PlayerApi {
    decltype(&::new_fluid_settings) newSettings;
    decltype(&::delete_fluid_settings) deleteSettings;
    decltype(&::fluid_settings_setnum) setNum;
    decltype(&::fluid_settings_setstr) setStr;
    decltype(&::new_fluid_synth) newSynth;
    decltype(&::delete_fluid_synth) deleteSynth;
    decltype(&::fluid_synth_sfload) sfload;
    decltype(&::fluid_synth_all_sounds_off) allSoundsOff;
    decltype(&::new_fluid_player) newPlayer;
    decltype(&::delete_fluid_player) deletePlayer;
    decltype(&::fluid_player_add) add;
    decltype(&::fluid_player_play) play;
    decltype(&::fluid_player_stop) stop;
    decltype(&::fluid_player_get_status) status;
    decltype(&::new_fluid_audio_driver) newDriver;
    decltype(&::delete_fluid_audio_driver) deleteDriver;
};

const LibraryBinding<PlayerApi>& Api() {
    static const LibraryBinding<PlayerApi> binding(PlayerApi{
        &::new_fluid_settings,
        &::delete_fluid_settings,
        &::fluid_settings_setnum,
        &::fluid_settings_setstr,
        &::new_fluid_synth,
        &::delete_fluid_synth,
        &::fluid_synth_sfload,
        &::fluid_synth_all_sounds_off,
        &::new_fluid_player,
        &::delete_fluid_player,
        &::fluid_player_add,
        &::fluid_player_play,
        &::fluid_player_stop,
        &::fluid_player_get_status,
        &::new_fluid_audio_driver,
        &::delete_fluid_audio_driver,
    });
    return binding;
}

}  // namespace

// Torn down in the reverse order of making: the driver stops pulling sound before the player
// and the synthesiser it plays go.
struct SongPlayer::Parts {
    // Held by reference: the table has to outlive this object, whose destructor still calls
    // through it.
    const PlayerApi& f;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
    fluid_audio_driver_t* driver = nullptr;

    explicit Parts(const PlayerApi& api) : f(api) {}
    // Each pointer is tested because Start can give up after any step, leaving the later ones
    // null.
    ~Parts() {
        if (driver) f.deleteDriver(driver);
        if (player) {
            f.stop(player);
            f.deletePlayer(player);
        }
        if (synth) f.deleteSynth(synth);
        if (settings) f.deleteSettings(settings);
    }
};

std::unique_ptr<SongPlayer> SongPlayer::Start(const std::filesystem::path& song, const std::vector<std::string>& soundFonts,
                                              const AudioSettings& audio, const PlayerOptions& options,
                                              std::string* why) {
    // Its nullptr converts to the empty unique_ptr that Start returns; parts then goes out of
    // scope and frees what was made so far.
    auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return nullptr;
    };
    const PlayerApi& f = Api().api();
    auto parts = std::make_unique<Parts>(f);
    parts->settings = f.newSettings();
    if (!parts->settings) return fail("the synthesiser could not start");
    // The synthesiser takes its rate and polyphony from the settings when it is made, so these
    // must be set before newSynth.
    f.setNum(parts->settings, "synth.sample-rate", double(audio.sampleRate));
    // The render's level, polyphony and effects: a song plays as it renders.
    SetSynthSound(parts->settings, audio);
    // The player reads the file itself; no MIDI input is wanted.
    f.setStr(parts->settings, "player.timing-source", "sample");
    // The file driver reads its name and type as it is made, so both go in before newDriver; raw
    // means samples without a header.
    if (options.driver == "file") {
        f.setStr(parts->settings, "audio.file.name", options.fileName.c_str());
        f.setStr(parts->settings, "audio.file.type", "raw");
    }
    parts->synth = f.newSynth(parts->settings);
    if (!parts->synth) return fail("the synthesiser could not start");
    SetSynthInterpolation(parts->synth, audio);
    // Without a font the loop below would load nothing and the song would play as silence. For the
    // fonts {A, B}, B is loaded first and A last, so A is asked first; the 1 passed to sfload
    // makes the channels choose their presets again with the new font in place.
    if (soundFonts.empty()) return fail("no SoundFont was chosen");
    // FluidSynth asks the font loaded last first: the stack goes in from its end.
    for (auto font = soundFonts.rbegin(); font != soundFonts.rend(); ++font)
        if (f.sfload(parts->synth, font->c_str(), 1) == FLUID_FAILED)
            return fail("the SoundFont \"" + *font + "\" could not be loaded");
    parts->player = f.newPlayer(parts->synth);
    if (!parts->player || f.add(parts->player, song.c_str()) != FLUID_OK)
        return fail("the song could not be read");

    // A driver named by the caller is the only one tried, with no fallback to the desktop's.
    const std::vector<std::string> drivers =
        options.driver.empty() ? std::vector<std::string>{"pipewire", "pulseaudio", "alsa"}
                               : std::vector<std::string>{options.driver};
    std::string used;
    for (const std::string& driver : drivers) {
        // A name that the settings refuse, or a driver that cannot be made, only moves the search
        // on; parts->driver stays null until one works, which is what the test after the loop
        // relies on.
        if (f.setStr(parts->settings, "audio.driver", driver.c_str()) != FLUID_OK) continue;
        parts->driver = f.newDriver(parts->settings, parts->synth);
        if (parts->driver) {
            used = driver;
            break;
        }
    }
    if (!parts->driver) return fail(kNoSoundDevice);
    // The player starts last, so a machine without a sound device has already returned.
    if (f.play(parts->player) != FLUID_OK) return fail("the song could not be played");
    return std::unique_ptr<SongPlayer>(new SongPlayer(std::move(parts), used));
}

SongPlayer::SongPlayer(std::unique_ptr<Parts> parts, std::string driver)
    : m_parts(std::move(parts)), m_driver(std::move(driver)) {}

// Defaulted here and not in the header because unique_ptr needs the complete Parts to destroy it.
SongPlayer::~SongPlayer() = default;

bool SongPlayer::Playing() const {
    return m_parts && m_parts->player && m_parts->f.status(m_parts->player) == FLUID_PLAYER_PLAYING;
}

// Stopping the player ends new events, and silencing the synthesiser (-1 means every channel) cuts
// notes that are still ringing while the driver goes on pulling. Only then does the reset take
// everything down. A second call finds no parts and returns.
void SongPlayer::Stop() {
    if (!m_parts) return;
    if (m_parts->player) m_parts->f.stop(m_parts->player);
    if (m_parts->synth) m_parts->f.allSoundsOff(m_parts->synth, -1);
    m_parts.reset();
}

}  // namespace kv
