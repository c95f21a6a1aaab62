#pragma once
// Playing a song before converting it: FluidSynth's MIDI player with the chosen SoundFont and
// sound settings, through the desktop's sound server (PipeWire, PulseAudio, else ALSA). No
// toolkit here; the window drives it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_settings.h"

namespace kv {

inline constexpr const char* kNoSoundDevice = "There is no sound device to play on.";

struct PlayerOptions {
    // FluidSynth's audio driver; empty tries the desktop's in turn ("pipewire", "pulseaudio",
    // "alsa"). "file" writes the sound to fileName instead, as tests and sound-less machines do.
    std::string driver;
    std::filesystem::path fileName;
};

class SongPlayer {
public:
    // Starts playing song with the SoundFonts stacked as a render stacks them: an instrument
    // comes from the first that has it. Null with *why in plain words when it cannot (no sound
    // device, no SoundFont, a SoundFont or song that does not load).
    static std::unique_ptr<SongPlayer> Start(const std::filesystem::path& song, const std::vector<std::string>& soundFonts,
                                             const AudioSettings& settings, const PlayerOptions& options,
                                             std::string* why);
    ~SongPlayer();
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;

    // Still playing: the song has not reached its end and Stop was not called.
    bool Playing() const;
    // Ends the sound now; nothing after it is heard.
    void Stop();
    // The audio driver that took the sound ("pulseaudio", "file", ...).
    const std::string& Driver() const { return m_driver; }

    struct Parts;

private:
    explicit SongPlayer(std::unique_ptr<Parts> parts, std::string driver);
    std::unique_ptr<Parts> m_parts;
    std::string m_driver;
};

}  // namespace kv
