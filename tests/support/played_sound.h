#pragma once
// What a SongPlayer played, read back from FluidSynth's file driver (raw 16-bit stereo at
// 44100 Hz), for tests of Play.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/song_player.h"
#include "support/midi_builder.h"

namespace played_sound {

constexpr std::size_t kFrameBytes = 4;  // 16-bit stereo
constexpr unsigned kRate = 44100;

// Starts a player with the file driver writing to out (start returns null with *why when it
// cannot), lets it play for at least seconds, stops it, and gives the samples it wrote.
inline std::vector<int> Play(const std::filesystem::path& out, double seconds,
                             const std::function<std::unique_ptr<kv::SongPlayer>(const kv::PlayerOptions&,
                                                                                 std::string* why)>& start) {
    std::string why;
    std::unique_ptr<kv::SongPlayer> player = start({"file", out}, &why);
    EXPECT_TRUE(player) << why;
    if (!player) return {};
    namespace fs = std::filesystem;
    const std::uintmax_t wanted = std::uintmax_t(seconds * kRate) * kFrameBytes;
    for (int i = 0; i < 1000 && (!fs::exists(out) || fs::file_size(out) < wanted); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    player->Stop();
    const midi_builder::Bytes bytes = midi_builder::readFileBytes(out.string());
    std::vector<int> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) samples.push_back(std::int16_t(bytes[i] | (bytes[i + 1] << 8)));
    return samples;
}

inline int Loudest(const std::vector<int>& samples) {
    int most = 0;
    for (int v : samples) most = std::max(most, std::abs(v));
    return most;
}

// Above the dither a silent play leaves, below the quietest note these tests play.
constexpr int kSoundLevel = 100;
// The most a silent play leaves: dither.
constexpr int kDitherLevel = 32;

// A song of one note, A 440 for a quarter of a second, on program (bank 0) of channel 1.
inline midi_builder::Bytes OneNoteSong(int program) {
    midi_builder::TrackBuilder t;
    t.program(0, 0, program).noteOn(0, 0, 69).noteOff(96, 0, 69).endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

}  // namespace played_sound
