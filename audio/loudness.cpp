/*
 * Measures loudness and peaks of mono or stereo sound with libebur128 and turns the result into a
 * playback gain. Blocks of samples go in through Add, and the measurements are read with Result
 * and Peak. A meter that could not be set up ignores input and reports nothing.
 */
#include "audio/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv {

struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
    unsigned channels = 0;
    PeakKind peak = PeakKind::Sample;
    // Set once a block has been accepted; until then Peak gives 0 and Result gives none.
    bool added = false;

    ~State() {
        if (meter) ebur128_destroy(&meter);
    }
};

LoudnessMeter::LoudnessMeter(unsigned channels, unsigned rate, PeakKind peak) : m_state(std::make_unique<State>()) {
    if (channels < 1 || channels > 2 || rate == 0) return;
    // The mode is fixed at creation. True peak mode also includes sample peaks, so Result can read
    // those whichever kind was chosen.
    const int mode = EBUR128_MODE_I | (peak == PeakKind::True ? EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_SAMPLE_PEAK);
    m_state->meter = ebur128_init(channels, rate, mode);
    m_state->channels = channels;
    m_state->peak = peak;
    // A mono sound is heard on both sides: R128 counts it as such (dual mono).
    if (m_state->meter && channels == 1) ebur128_set_channel(m_state->meter, 0, EBUR128_DUAL_MONO);
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;

// Also false for a meter that has been moved from, whose state pointer is null.
bool LoudnessMeter::Valid() const { return m_state && m_state->meter; }

void LoudnessMeter::Add(const float* interleaved, std::size_t frames) {
    if (!Valid() || frames == 0 || !interleaved) return;
    if (ebur128_add_frames_float(m_state->meter, interleaved, frames) == EBUR128_SUCCESS) m_state->added = true;
}

void LoudnessMeter::Add(const std::int16_t* interleaved, std::size_t frames) {
    if (!Valid() || frames == 0 || !interleaved) return;
    if (ebur128_add_frames_short(m_state->meter, interleaved, frames) == EBUR128_SUCCESS) m_state->added = true;
}

double LoudnessMeter::Peak() const {
    if (!Valid() || !m_state->added) return 0;
    double highest = 0;
    for (unsigned c = 0; c < m_state->channels; ++c) {
        double p = 0;
        const int got = m_state->peak == PeakKind::True ? ebur128_true_peak(m_state->meter, c, &p)
                                                        : ebur128_sample_peak(m_state->meter, c, &p);
        if (got == EBUR128_SUCCESS) highest = std::max(highest, p);
    }
    return highest;
}

std::optional<MeasuredLoudness> LoudnessMeter::Result() const {
    if (!Valid() || !m_state->added) return std::nullopt;
    double lufs = 0;
    // Silence gives minus infinity, which the finite check turns into no result.
    if (ebur128_loudness_global(m_state->meter, &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs)) return std::nullopt;
    // This is the sample peak even when the meter was asked for true peaks; those come from Peak.
    double peak = 0;
    for (unsigned c = 0; c < m_state->channels; ++c) {
        double p = 0;
        if (ebur128_sample_peak(m_state->meter, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    return MeasuredLoudness{lufs, peak};
}

float GainForLoudness(const std::optional<MeasuredLoudness>& measured, double truePeak, double targetLufs) {
    if (!measured) return 1.0f;
    double db = targetLufs - measured->integratedLufs;
    // The peak limits the gain: a true peak of 0.5 is about -6.02 dB, so the gain may be at most
    // the ceiling plus 6.02 dB. Without that limit, -20 LUFS with a target of -14 gives 6 dB, a
    // factor of about 1.995. A peak of 0 has no logarithm and sets no limit.
    if (truePeak > 0) db = std::min(db, kTruePeakCeilingDb - 20.0 * std::log10(truePeak));
    return float(std::pow(10.0, db / 20.0));
}

}  // namespace kv
