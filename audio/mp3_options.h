#pragma once
// The MP3 settings beyond the fixed 128 kbit/s: constant bit rates up to 320 kbit/s or LAME's
// variable bit rate by quality, an ID3v2 tag with the title and the program's name, and the
// LAME info frame that gives players the exact length. The LAME entry points for these are
// optional: they are looked up in the library the loader bound, and whatever a library
// lacks is reported, never called.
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

// LAME's entry points for the settings above, as plain C types (no LAME header needed).
struct LameExtras {
    using SetIntFn = int (*)(LameHandle, int);
    using SetFloatFn = int (*)(LameHandle, float);
    using HandleFn = void (*)(LameHandle);
    using SetTextFn = void (*)(LameHandle, const char*);
    using SetFieldFn = int (*)(LameHandle, const char*);
    using SetTextUtf16Fn = int (*)(LameHandle, const char* frameId, const unsigned short* text);
    using TagFrameFn = std::size_t (*)(LameHandle, unsigned char* buffer, std::size_t size);

    SetIntFn setOutSampleRate = nullptr;    // "lame_set_out_samplerate"
    SetIntFn setVbr = nullptr;              // "lame_set_VBR"
    SetFloatFn setVbrQuality = nullptr;     // "lame_set_VBR_quality"
    SetIntFn setVbrQ = nullptr;             // "lame_set_VBR_q", when the float form is missing
    SetIntFn setBitRate = nullptr;          // "lame_set_brate"
    SetIntFn setWriteVbrTag = nullptr;      // "lame_set_bWriteVbrTag"
    TagFrameFn getLametagFrame = nullptr;   // "lame_get_lametag_frame"
    HandleFn id3Init = nullptr;             // "id3tag_init"
    HandleFn id3AddV2 = nullptr;            // "id3tag_add_v2"
    HandleFn id3V2Only = nullptr;           // "id3tag_v2_only"
    SetTextFn id3SetTitle = nullptr;        // "id3tag_set_title", Latin-1
    SetFieldFn id3SetFieldValue = nullptr;  // "id3tag_set_fieldvalue", "TSSE=..." in Latin-1
    SetTextUtf16Fn id3SetTextUtf16 = nullptr;  // "id3tag_set_textinfo_utf16"

    bool CanCbr() const { return setOutSampleRate && setVbr && setBitRate; }
    bool CanVbr() const { return setOutSampleRate && setVbr && (setVbrQuality || setVbrQ); }
    bool CanTag() const { return id3Init && id3V2Only && (id3SetTextUtf16 || (id3SetTitle && id3SetFieldValue)); }
    bool CanWriteInfoFrame() const { return setWriteVbrTag && getLametagFrame; }
};

// Looks the extras up in the library that BindLame bound (found from its "lame_init"); all
// empty when nothing is bound. Valid for as long as the loader keeps that library, which is
// the life of the process.
LameExtras ResolveLameExtras(const LameFunctions& bound = Lame());

// The rate an MP3 of a render at inRate plays at: the same where MPEG audio has that rate
// (8000 to 48000 Hz), half of it for 88200 and 96000 Hz, else 0: MP3 cannot keep it.
unsigned Mp3OutputRate(unsigned inRate);

// Between "lame_init" and "lame_init_params", for a render at inRate. The output rate is
// pinned to Mp3OutputRate: left to itself, LAME lowers it at the smaller VBR settings (V9
// gives 22050 Hz from 44100). Unsupported when the settings are out of range, the rate
// cannot be kept, or the library lacks what they need; nothing is changed then.
AudioFileResult ApplyMp3Settings(LameHandle lame, const LameExtras& extras, const Mp3Settings& settings,
                                 unsigned inRate);
// Also before "lame_init_params": LAME then puts an ID3v2 tag (no ID3v1) at the head of its
// output and keeps room for its info frame right behind it. Unsupported when the library
// cannot tag; the MP3 is still good without.
AudioFileResult ApplyMp3Tags(LameHandle lame, const LameExtras& extras, const AudioTags& tags);

// Where the first MP3 frame starts in a file that begins with head: past an ID3v2 tag (and
// its footer) when there is one. nullopt when head is too short to tell.
std::optional<std::uint64_t> FirstFrameOffset(std::span<const unsigned char> head);
// The info frame, once "lame_encode_flush" has given the last bytes; empty when LAME has none.
std::vector<unsigned char> LameInfoFrame(LameHandle lame, const LameExtras& extras);
// Puts the info frame in place of the frame LAME kept for it in the file open at fd (read and
// write). Checks that a frame of the same size starts there first.
AudioFileResult WriteLameInfoFrame(LameHandle lame, const LameExtras& extras, int fd);

}  // namespace kv
