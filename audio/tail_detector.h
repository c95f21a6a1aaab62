#pragma once
// Decides how long a render goes on after the song's end: the release and reverb tail is kept
// until it has stayed below a silence level for a short while, and a safety bound ends even a
// tail that never falls silent, with a short fade instead of a click.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

struct TailSettings {
    double silenceDbfs = -90.0;  // a block whose peak stays below this is silent
    double holdSeconds = 0.05;   // the tail ends once it has been silent this long
    double maxSeconds = 30.0;    // the tail never lasts longer than this
    double fadeSeconds = 0.1;    // a tail stopped by the bound fades out over its last stretch
};

enum class TailState {
    Ringing,      // still sounding: render another block
    Silent,       // fell silent: the render ends after the frames fed so far
    BoundReached  // went on to the bound: the render ends there
};

class TailDetector {
public:
    TailDetector(unsigned sampleRate, unsigned channels, TailSettings settings = {});

    // Frames the next block may hold, at most wanted, so that no block passes the bound.
    // 0 once the tail is over.
    std::size_t NextBlockFrames(std::size_t wanted) const;

    // Takes the next block of interleaved frames rendered after the song's end (whole frames,
    // at most NextBlockFrames), measures it and, in the last fadeSeconds before the bound,
    // fades it in place. Blocks after the end change nothing.
    TailState Feed(std::span<float> block);

    // The factor Feed faded the tail's frame at (counted from the song's end) by: 1 before the
    // fade, so that sound split from the fed one can be faded alike.
    float FadeGainAt(std::uint64_t frame) const;

    TailState State() const { return m_state; }
    bool Done() const { return m_state != TailState::Ringing; }
    std::uint64_t Frames() const { return m_frames; }
    std::uint64_t MaxFrames() const { return m_maxFrames; }

private:
    void Fade(std::span<float> block) const;

    unsigned m_channels;
    float m_threshold;
    std::uint64_t m_holdFrames;
    std::uint64_t m_maxFrames;
    std::uint64_t m_fadeFrames;
    std::uint64_t m_frames = 0;
    std::uint64_t m_silentFrames = 0;
    TailState m_state = TailState::Ringing;
};

}  // namespace kv
