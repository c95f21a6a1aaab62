// Play sounds as the render does: the player takes the render's level, polyphony and every
// effect value through the one function that sets them for renders, not only whether reverb
// and chorus are on. FluidSynth's file driver stands in for the sound server.
#include "audio/song_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/fluidsynth_library.h"
#include "support/midi_builder.h"
#include "support/played_sound.h"
#include "support/soundfont_builder.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;

const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Every sound value reaches the synthesiser's settings as it is (FluidSynth's own reading).
TEST(SongPlayer, TheRendersSoundSetsEveryValue) {
    AudioSettings custom;
    custom.gain = 0.7f;
    custom.polyphony = 321;
    custom.reverbValues = {0.31, 0.42, 0.53, 0.64};
    custom.chorus = false;
    custom.chorusValues = {7, 1.5, 0.9, 12.0};
    AudioSettings hall;
    ApplyReverbPreset(hall, ReverbPreset::LargeHall);
    ApplyChorusPreset(hall, ChorusPreset::Light);
    for (const AudioSettings& s : {AudioSettings{}, hall, custom}) {
        std::unique_ptr<fluid_settings_t, void (*)(fluid_settings_t*)> set(new_fluid_settings(), delete_fluid_settings);
        ASSERT_TRUE(set);
        SetSynthSound(set.get(), s);
        auto num = [&](const char* name) {
            double v = -1;
            EXPECT_EQ(fluid_settings_getnum(set.get(), name, &v), FLUID_OK) << name;
            return v;
        };
        auto integer = [&](const char* name) {
            int v = -1;
            EXPECT_EQ(fluid_settings_getint(set.get(), name, &v), FLUID_OK) << name;
            return v;
        };
        EXPECT_NEAR(num("synth.gain"), s.gain, 1e-6);
        EXPECT_EQ(integer("synth.polyphony"), s.polyphony);
        EXPECT_EQ(integer("synth.reverb.active"), s.reverb ? 1 : 0);
        EXPECT_DOUBLE_EQ(num("synth.reverb.room-size"), s.reverbValues.roomSize);
        EXPECT_DOUBLE_EQ(num("synth.reverb.damp"), s.reverbValues.damping);
        EXPECT_DOUBLE_EQ(num("synth.reverb.width"), s.reverbValues.width);
        EXPECT_DOUBLE_EQ(num("synth.reverb.level"), s.reverbValues.level);
        EXPECT_EQ(integer("synth.chorus.active"), s.chorus ? 1 : 0);
        EXPECT_EQ(integer("synth.chorus.nr"), s.chorusValues.voices);
        EXPECT_DOUBLE_EQ(num("synth.chorus.level"), s.chorusValues.level);
        EXPECT_DOUBLE_EQ(num("synth.chorus.speed"), s.chorusValues.speed);
        EXPECT_DOUBLE_EQ(num("synth.chorus.depth"), s.chorusValues.depth);
    }
}

using played_sound::kRate;
constexpr int kOnsetLevel = 256;

// The samples the player wrote for song with the fonts and settings, for at least seconds.
std::vector<int> PlayedSamples(const midi_builder::TempDir& dir, const std::string& song,
                               const std::vector<std::string>& fonts, const AudioSettings& settings,
                               const std::string& name, double seconds) {
    return played_sound::Play(dir.file(name), seconds, [&](const PlayerOptions& options, std::string* why) {
        return SongPlayer::Start(song, fonts, settings, options, why);
    });
}

// The energy of what the player wrote for song with the settings between from and to seconds
// after the song's start. The driver writes from its start and the player begins a little
// later (by however long that takes), so the start is found in the sound: its first sample
// above kOnsetLevel.
double PlayedEnergy(const midi_builder::TempDir& dir, const std::string& song, const AudioSettings& settings,
                    const std::string& name, double from, double to) {
    const std::vector<int> samples = PlayedSamples(dir, song, {kSmallSoundFont}, settings, name, to + 0.5);
    const auto onset = std::find_if(samples.begin(), samples.end(), [](int v) { return std::abs(v) > kOnsetLevel; });
    const std::size_t start = std::size_t(onset - samples.begin());
    const std::size_t a = start + 2 * std::size_t(from * kRate), b = start + 2 * std::size_t(to * kRate);
    EXPECT_LE(b, samples.size());
    double energy = 0;
    for (std::size_t i = a; i < std::min(b, samples.size()); ++i) energy += double(samples[i]) * samples[i];
    return energy;
}

void WriteFile(const std::string& path, const midi_builder::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A larger room rings longer after the notes end: the player takes the reverb's values, not
// only its switch.
TEST(SongPlayer, PlaysWithTheRendersReverb) {
    midi_builder::TempDir dir;
    midi_builder::TrackBuilder t;
    // A full reverb send: the unit sounds.
    t.program(0, 0, 0).control(0, 0, 91, 127);
    t.noteOn(0, 0, 60).noteOn(0, 0, 64).noteOff(48, 0, 60).noteOff(0, 0, 64).endOfTrack();
    const std::string song = dir.file("chord.mid");
    WriteFile(song, midi_builder::FileBuilder(0, 96).track(t).build());

    AudioSettings room;
    ApplyReverbPreset(room, ReverbPreset::Room);
    AudioSettings hall = room;
    ApplyReverbPreset(hall, ReverbPreset::LargeHall);
    // The notes end at a quarter of a second; their own release is over well before a second.
    const double roomTail = PlayedEnergy(dir, song, room, "room.raw", 1.0, 1.5);
    const double hallTail = PlayedEnergy(dir, song, hall, "hall.raw", 1.0, 1.5);
    std::printf("tails: room %.0f, large hall %.0f\n", roomTail, hallTail);
    EXPECT_GT(hallTail, 4 * roomTail);
}

// Play takes the whole stack, as a render does: an instrument that only the second font has
// sounds, and one that neither has stays silent (the first font, a sine of program 1 alone,
// lacks the song's violin, and the piano that FluidSynth puts in place of a missing program).
TEST(SongPlayer, PlaysWithEveryFontOfTheStack) {
    midi_builder::TempDir dir;
    const std::string sine = dir.file("sine.sf2");
    WriteFile(sine, soundfont_builder::SinePreset(1));
    const std::string song = dir.file("violin.mid");
    WriteFile(song, played_sound::OneNoteSong(40));
    using played_sound::kSoundLevel;
    const auto loudest = played_sound::Loudest;
    struct Case {
        std::vector<std::string> fonts;
        bool sounds;
    };
    for (const Case& c : {Case{{sine, kSmallSoundFont}, true}, Case{{kSmallSoundFont, sine}, true}, Case{{sine}, false}}) {
        SCOPED_TRACE(c.fonts.front() + " first of " + std::to_string(c.fonts.size()));
        const std::vector<int> samples = PlayedSamples(dir, song, c.fonts, AudioSettings{}, "stack.raw", 1.0);
        ASSERT_GE(samples.size(), std::size_t(kRate)) << "a second of sound or silence";
        if (c.sounds)
            EXPECT_GT(loudest(samples), kSoundLevel);
        else
            EXPECT_LT(loudest(samples), played_sound::kDitherLevel);
    }
    // The sine font sounds as the first of the stack for its own program.
    WriteFile(dir.file("sine.mid"), played_sound::OneNoteSong(1));
    EXPECT_GT(loudest(PlayedSamples(dir, dir.file("sine.mid"), {sine}, AudioSettings{}, "sine.raw", 1.0)), kSoundLevel)
        << "the built font plays";
    // No font at all is said, not played.
    std::string why;
    EXPECT_FALSE(SongPlayer::Start(song, {}, AudioSettings{}, {"file", dir.file("none.raw")}, &why));
    EXPECT_EQ(why, "no SoundFont was chosen");
}

}  // namespace
