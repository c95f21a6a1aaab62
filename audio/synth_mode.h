#pragma once
// The synthesiser modes a Standard MIDI File can ask for with its system exclusive messages:
// the GM, GM2, GS and XG resets, which choose how bank selects are read and which channels are
// drums, and GS's "use for rhythm part", which turns one part into a drum part or back. Any
// device number is taken: a file's messages are meant for whichever synthesiser plays it.
#include <cstdint>
#include <span>

namespace kv {

enum class SynthMode { None, Gm, Gm2, Gs, Xg };

// "GM", "GM2", "GS", "XG"; empty for None.
const char* SynthModeName(SynthMode mode);

struct ModeMessage {
    enum class Kind { Other, Reset, RhythmPart };
    Kind kind = Kind::Other;
    SynthMode mode = SynthMode::None;  // Reset: the mode it sets
    int channel = 0;                   // RhythmPart: the part's channel (0..15) on its port
    bool drums = false;                // RhythmPart: a drum part from now on (else a melodic one)
};

// Reads a system exclusive body (without F0 and the closing F7).
ModeMessage ReadModeMessage(std::span<const std::uint8_t> body);

}  // namespace kv
