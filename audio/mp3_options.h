#pragma once
// The MP3 settings beyond the fixed 128 kbit/s: constant bit rates up to 320 kbit/s or LAME's
// variable bit rate by quality, an ID3v2 tag with the title and the program's name, and the
// LAME info frame that gives players the exact length. The LAME entry points for these are
// the optional ones of the loader's table: whatever a library lacks is reported, never called.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_file_result.h"
#include "audio/audio_tags.h"
#include "audio/lame_loader.h"

namespace kv {

enum class Mp3Mode { Cbr, Vbr };

struct Mp3Settings {
    Mp3Mode mode = Mp3Mode::Cbr;
    int cbrKbps = 128;   // one of kMp3CbrRates
    int vbrQuality = 4;  // 0 (best, largest) .. 9 (smallest), as lame -V
};

constexpr std::array<int, 4> kMp3CbrRates = {128, 192, 256, 320};
bool Mp3SettingsValid(const Mp3Settings& settings);

// The rate an MP3 of a render at inRate plays at: the same where MPEG audio has that rate
// (8000 to 48000 Hz), half of it for 88200 and 96000 Hz, else 0: MP3 cannot keep it.
unsigned Mp3OutputRate(unsigned inRate);

// Between "lame_init" and "lame_init_params", for a render at inRate. The output rate is
// pinned to Mp3OutputRate: left to itself, LAME lowers it at the smaller VBR settings (V9
// gives 22050 Hz from 44100). Unsupported when the settings are out of range, the rate
// cannot be kept, or the library lacks what they need; nothing is changed then.
AudioFileResult ApplyMp3Settings(LameHandle lame, const LameFunctions& functions, const Mp3Settings& settings,
                                 unsigned inRate);
// Also before "lame_init_params": LAME then puts an ID3v2 tag (no ID3v1) at the head of its
// output and keeps room for its info frame right behind it. Unsupported when the library
// cannot tag; the MP3 is still good without.
AudioFileResult ApplyMp3Tags(LameHandle lame, const LameFunctions& functions, const AudioTags& tags);

// Where the first MP3 frame starts in a file that begins with head: past an ID3v2 tag (and
// its footer) when there is one. nullopt when head is too short to tell.
std::optional<std::uint64_t> FirstFrameOffset(std::span<const unsigned char> head);
// The info frame, once "lame_encode_flush" has given the last bytes; empty when LAME has none.
std::vector<unsigned char> LameInfoFrame(LameHandle lame, const LameFunctions& functions);
// Puts the info frame in place of the frame LAME kept for it in the file open at fd (read and
// write). Checks that a frame of the same size starts there first.
AudioFileResult WriteLameInfoFrame(LameHandle lame, const LameFunctions& functions, int fd);

}  // namespace kv
