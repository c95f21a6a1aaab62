// Play sounds as the render does: the player takes the render's level, polyphony and every
// effect value, not only whether reverb and chorus are on. FluidSynth's file driver stands in
// for the sound server, and what it wrote is compared.
#include "audio/song_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include "support/midi_builder.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;

const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// A second of 16-bit stereo at 44100 Hz.
constexpr std::size_t kSecondBytes = 44100 * 4;

// The first second the player wrote for song with the settings.
midi_builder::Bytes Played(const midi_builder::TempDir& dir, const std::string& song, const AudioSettings& settings,
                           const std::string& name) {
    const fs::path out = dir.file(name);
    std::string why;
    std::unique_ptr<SongPlayer> player = SongPlayer::Start(song, kSmallSoundFont, settings, {"file", out}, &why);
    EXPECT_TRUE(player) << why;
    if (!player) return {};
    for (int i = 0; i < 500 && (!fs::exists(out) || fs::file_size(out) < kSecondBytes); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    player->Stop();
    midi_builder::Bytes bytes = midi_builder::readFileBytes(out.string());
    EXPECT_GE(bytes.size(), kSecondBytes);
    if (bytes.size() > kSecondBytes) bytes.resize(kSecondBytes);
    return bytes;
}

TEST(SongPlayer, PlaysWithTheRendersSoundValues) {
    midi_builder::TempDir dir;
    midi_builder::TrackBuilder t;
    // Full reverb and chorus sends: their units sound.
    t.program(0, 0, 0).control(0, 0, 91, 127).control(0, 0, 93, 127);
    t.noteOn(0, 0, 60).noteOn(0, 0, 64).noteOff(48, 0, 60).noteOff(0, 0, 64).endOfTrack();
    const std::string song = dir.file("chord.mid");
    const midi_builder::Bytes bytes = midi_builder::FileBuilder(0, 96).track(t).build();
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    AudioSettings plain;
    ApplyReverbPreset(plain, ReverbPreset::Room);
    const midi_builder::Bytes room = Played(dir, song, plain, "room.raw");
    ASSERT_EQ(room.size(), kSecondBytes);
    EXPECT_EQ(Played(dir, song, plain, "again.raw"), room) << "the file driver plays the same sound each time";

    struct Case {
        const char* what;
        void (*change)(AudioSettings&);
    };
    const Case cases[] = {
        {"a larger reverb", [](AudioSettings& s) { ApplyReverbPreset(s, ReverbPreset::LargeHall); }},
        {"a lighter chorus", [](AudioSettings& s) { ApplyChorusPreset(s, ChorusPreset::Light); }},
        {"other interpolation", [](AudioSettings& s) { s.interpolation = Interpolation::Linear; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioSettings other = plain;
        c.change(other);
        EXPECT_NE(Played(dir, song, other, std::string(c.what) + ".raw"), room);
    }
}

}  // namespace
