#include "audio/synth_mode.h"

#include <algorithm>
#include <array>

namespace kv {

namespace {

constexpr std::uint8_t kUniversalNonRealTime = 0x7E;
constexpr std::uint8_t kRoland = 0x41;
constexpr std::uint8_t kYamaha = 0x43;
constexpr std::uint8_t kGsModel = 0x42;
constexpr std::uint8_t kRolandDataSet = 0x12;
constexpr std::uint8_t kXgModel = 0x4C;

bool Matches(std::span<const std::uint8_t> body, std::initializer_list<std::uint8_t> rest, std::size_t from) {
    return body.size() == from + rest.size() && std::equal(rest.begin(), rest.end(), body.begin() + std::ptrdiff_t(from));
}

// Roland's checksum: address, data and checksum add up to a multiple of 128.
bool RolandSumOk(std::span<const std::uint8_t> addressToSum) {
    unsigned sum = 0;
    for (std::uint8_t b : addressToSum) sum += b;
    return sum % 128 == 0;
}

}  // namespace

const char* SynthModeName(SynthMode mode) {
    switch (mode) {
    case SynthMode::Gm: return "GM";
    case SynthMode::Gm2: return "GM2";
    case SynthMode::Gs: return "GS";
    case SynthMode::Xg: return "XG";
    case SynthMode::None: break;
    }
    return "";
}

ModeMessage ReadModeMessage(std::span<const std::uint8_t> body) {
    ModeMessage m;
    if (body.size() < 4) return m;
    const auto reset = [&m](SynthMode mode) {
        m.kind = ModeMessage::Kind::Reset;
        m.mode = mode;
        return m;
    };
    // 7E dd 09 01: General MIDI system on; 09 03: General MIDI 2 system on.
    if (body[0] == kUniversalNonRealTime) {
        if (Matches(body, {0x09, 0x01}, 2)) return reset(SynthMode::Gm);
        if (Matches(body, {0x09, 0x03}, 2)) return reset(SynthMode::Gm2);
        return m;
    }
    // 43 1n 4C 00 00 7E 00: XG system on.
    if (body[0] == kYamaha && (body[1] & 0xF0) == 0x10 && Matches(body, {kXgModel, 0x00, 0x00, 0x7E, 0x00}, 2))
        return reset(SynthMode::Xg);
    // 41 dd 42 12 <address> <data> <sum>.
    if (body[0] == kRoland && body.size() == 9 && body[2] == kGsModel && body[3] == kRolandDataSet &&
        RolandSumOk(body.subspan(4))) {
        // 40 00 7F 00: GS reset.
        if (body[4] == 0x40 && body[5] == 0x00 && body[6] == 0x7F && body[7] == 0x00) return reset(SynthMode::Gs);
        // 40 1p 15 mm: part p is a drum part (mm 1 or 2, the drum map) or a melodic one (0).
        // Parts count 10, 1..9, 11..16 for p = 0, 1..9, A..F.
        if (body[4] == 0x40 && (body[5] & 0xF0) == 0x10 && body[6] == 0x15 && body[7] <= 2) {
            const int p = body[5] & 0x0F;
            m.kind = ModeMessage::Kind::RhythmPart;
            m.channel = p == 0 ? 9 : (p <= 9 ? p - 1 : p);
            m.drums = body[7] != 0;
        }
    }
    return m;
}

}  // namespace kv
