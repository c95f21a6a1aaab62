/*
 * Measures a tail block by block and ends it after a long enough silent stretch or at the frame
 * bound. The caller asks NextBlockFrames for a size, renders that much and gives it to Feed, which
 * measures, fades and counts it, until Done is true. m_frames is the position in the tail that
 * these steps share.
 */
#include "audio/tail_detector.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

std::uint64_t FramesOf(double seconds, unsigned rate) {
    // Put this way round so that NaN gives 0 as well.
    if (!(seconds > 0)) return 0;
    return std::uint64_t(std::llround(std::min(seconds, 24 * 3600.0) * rate));
}

}  // namespace

// The hold is at least one frame: with 0, a loud first block would already end the tail as silent.
// The fade is cut to the bound, so m_maxFrames - m_fadeFrames cannot wrap below zero.
TailDetector::TailDetector(unsigned sampleRate, unsigned channels, TailSettings settings)
    : m_channels(std::max(1u, channels)),
      m_threshold(float(std::pow(10.0, settings.silenceDbfs / 20.0))),
      m_holdFrames(std::max<std::uint64_t>(1, FramesOf(settings.holdSeconds, sampleRate))),
      m_maxFrames(FramesOf(settings.maxSeconds, sampleRate)),
      m_fadeFrames(std::min(FramesOf(settings.fadeSeconds, sampleRate), m_maxFrames)) {
    if (m_maxFrames == 0) m_state = TailState::BoundReached;
}

std::size_t TailDetector::NextBlockFrames(std::size_t wanted) const {
    if (Done()) return 0;
    return std::size_t(std::min<std::uint64_t>(wanted, m_maxFrames - m_frames));
}

TailState TailDetector::Feed(std::span<float> block) {
    if (Done()) return m_state;
    const std::size_t frames = NextBlockFrames(block.size() / m_channels);
    block = block.first(frames * m_channels);
    // Loud anywhere in the block (or not a number) means still ringing; the silent stretch
    // counts whole blocks, so a tail that only crosses zero is never taken for silence.
    bool loud = false;
    for (const float v : block) {
        if (!(std::fabs(v) < m_threshold)) {
            loud = true;
            break;
        }
    }
    m_silentFrames = loud ? 0 : m_silentFrames + frames;
    // After the measuring, so that the fade is not taken for silence, and before m_frames moves
    // on, which Fade reads as the block's first frame.
    Fade(block);
    m_frames += frames;
    if (m_silentFrames >= m_holdFrames) m_state = TailState::Silent;
    else if (m_frames >= m_maxFrames) m_state = TailState::BoundReached;
    return m_state;
}

float TailDetector::FadeGainAt(std::uint64_t frame) const {
    if (m_fadeFrames == 0 || frame < m_maxFrames - m_fadeFrames) return 1.0f;
    if (frame >= m_maxFrames) return 0.0f;
    return float(double(m_maxFrames - frame) / double(m_fadeFrames));
}

void TailDetector::Fade(std::span<float> block) const {
    const std::uint64_t fadeFrom = m_maxFrames - m_fadeFrames;
    const std::size_t frames = block.size() / m_channels;
    if (m_fadeFrames == 0 || m_frames + frames <= fadeFrom) return;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint64_t at = m_frames + f;
        if (at < fadeFrom) continue;
        // A fade of 4410 frames runs from 1 at fadeFrom to 1/4410 on the last frame; FadeGainAt
        // has to keep the same formula.
        const float gain = float(double(m_maxFrames - at) / double(m_fadeFrames));
        for (unsigned c = 0; c < m_channels; ++c) block[f * m_channels + c] *= gain;
    }
}

}  // namespace kv
