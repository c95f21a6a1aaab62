#pragma once
// Changes the sample rate of a stream of interleaved float frames with libsamplerate's
// band-limited filters, block by block, so that a render of any length goes through in
// constant memory. Used where a format takes only some rates (Opus: 48000 Hz).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv {

enum class ResampleQuality {
    Best,    // libsamplerate's best sinc filter: 97 % of the band, 145 dB
    Medium,  // its medium sinc filter: 90 % of the band, 121 dB; about three times faster
};

class Resampler {
public:
    // nullopt for no channels, a rate of 0, a ratio beyond 1:256, no memory, or (for a change
    // of rate) no libsamplerate, which is loaded on the first such call.
    static std::optional<Resampler> Create(unsigned channels, unsigned fromRate, unsigned toRate,
                                           ResampleQuality quality = ResampleQuality::Medium);

    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;
    ~Resampler();

    // Why libsamplerate cannot be used, in one sentence; empty when it is loaded. Loads it.

    // Frames the whole output holds for inFrames of input: inFrames x toRate / fromRate,
    // rounded to the nearest frame.
    static std::uint64_t OutputFrames(std::uint64_t inFrames, unsigned fromRate, unsigned toRate);

    // Takes interleaved input (whole frames) and appends the output it is ready to give to
    // out. The filter holds back a few hundred frames until Finish. False on a fault of the
    // converter (Error says which); the stream is then unusable.
    bool Process(std::span<const float> input, std::vector<float>& out);
    // Ends the input and appends the rest, so that all output given comes to exactly
    // OutputFrames of all input. Further input is refused until Reset.
    bool Finish(std::vector<float>& out);
    // Back to an empty stream with the same rates.
    void Reset();

    unsigned channels() const { return m_channels; }
    std::uint64_t OutputFramesGiven() const { return m_out; }
    const std::string& Error() const { return m_error; }

private:
    struct Converter;
    Resampler(std::unique_ptr<Converter> converter, unsigned channels, unsigned fromRate, unsigned toRate);
    bool Run(std::span<const float> input, bool endOfInput, std::vector<float>& out);

    std::unique_ptr<Converter> m_converter;  // none when both rates are the same
    unsigned m_channels;
    unsigned m_from;
    unsigned m_to;
    std::uint64_t m_in = 0;
    std::uint64_t m_out = 0;
    bool m_finished = false;
    std::string m_error;
};

}  // namespace kv
