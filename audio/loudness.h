#pragma once
// Loudness of a sound by EBU R128 (libebur128): the integrated loudness, the highest sample and,
// when asked, the true peak; and the gain that brings a render to a loudness under a ceiling.
#include <cstddef>
#include <memory>
#include <optional>

#include "audio/audio_tags.h"

namespace kv {

enum class PeakKind { Sample, True };

class LoudnessMeter {
public:
    // channels 1 or 2 at rate; a meter that cannot be made measures nothing (Valid false).
    LoudnessMeter(unsigned channels, unsigned rate, PeakKind peak = PeakKind::Sample);
    ~LoudnessMeter();
    LoudnessMeter(LoudnessMeter&&) noexcept;
    LoudnessMeter& operator=(LoudnessMeter&&) noexcept;

    bool Valid() const;
    // Interleaved frames of the meter's channels.
    void Add(const float* interleaved, std::size_t frames);
    void Add(const std::int16_t* interleaved, std::size_t frames);
    // The integrated loudness and the highest sample of everything added; none for silence
    // (or anything too short or quiet to have a loudness) and for a meter that is not valid.
    std::optional<MeasuredLoudness> Result() const;
    // The highest true peak (PeakKind::True) or sample, full scale at 1.
    double Peak() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The ceiling a loudness target keeps the peaks under: -1 dBTP.
constexpr double kTruePeakCeilingDb = -1.0;
// The gain that brings a sound of integrated loudness to target LUFS, lowered where needed so
// that its true peak stays at or under the ceiling. 1 when the sound has no loudness.
float GainForLoudness(const std::optional<MeasuredLoudness>& measured, double truePeak, double targetLufs);

// The range a loudness target may take.
constexpr double kMinLoudnessTarget = -40.0;
constexpr double kMaxLoudnessTarget = -5.0;

}  // namespace kv
