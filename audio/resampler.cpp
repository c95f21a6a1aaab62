/*
 * Converts interleaved float frames from one sample rate to another with libsamplerate, or copies
 * them unchanged when both rates agree. Process and Finish both go through Run, which feeds the
 * converter and counts the frames in and out. Finish compares those two counts and cuts or pads
 * the end, so that the stream has the exact length. The first error is kept in m_error and refuses
 * all further work until Reset.
 */
#include "audio/resampler.h"


#include <algorithm>

#include "audio/samplerate_library.h"

namespace kv {

namespace {

constexpr long kOutBlockFrames = 4096;

}  // namespace

// Made only once the library is bound.
struct Resampler::Converter {
    const SamplerateApi& src = SamplerateLibrary().api();
    SRC_STATE* state = nullptr;
    double ratio = 1;
    std::vector<float> block;
    ~Converter() {
        if (state) src.deleteState(state);
    }
};

Resampler::Resampler(std::unique_ptr<Converter> converter, unsigned channels, unsigned fromRate, unsigned toRate)
    : m_converter(std::move(converter)), m_channels(channels), m_from(fromRate), m_to(toRate) {}

// Defaulted here and not in the header, because unique_ptr can destroy a Converter only where that
// type is complete.
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

std::optional<Resampler> Resampler::Create(unsigned channels, unsigned fromRate, unsigned toRate,
                                           ResampleQuality quality) {
    if (channels == 0 || channels > 64 || fromRate == 0 || toRate == 0) return std::nullopt;
    const double ratio = double(toRate) / double(fromRate);
    // Equal rates need no library: the null converter makes Run a plain copy.
    if (fromRate == toRate) return Resampler(nullptr, channels, fromRate, toRate);
    const auto& library = SamplerateLibrary();
    if (!library->isValidRatio(ratio)) return std::nullopt;
    auto converter = std::make_unique<Converter>();
    int error = 0;
    const int type = quality == ResampleQuality::Best ? SRC_SINC_BEST_QUALITY : SRC_SINC_MEDIUM_QUALITY;
    converter->state = library->newState(type, int(channels), &error);
    if (!converter->state) return std::nullopt;
    converter->ratio = ratio;
    converter->block.resize(std::size_t(kOutBlockFrames) * channels);
    return Resampler(std::move(converter), channels, fromRate, toRate);
}


// Adding half of fromRate before dividing rounds to nearest: 100 frames from 44100 to 48000 give
// (4800000 + 22050) / 44100 = 109, where the exact value is 108.84.
std::uint64_t Resampler::OutputFrames(std::uint64_t inFrames, unsigned fromRate, unsigned toRate) {
    if (fromRate == 0) return 0;
    // In 128 bits: hours of input at 192 kHz times the rate still fit easily.
    const unsigned __int128 scaled = (unsigned __int128)inFrames * toRate + fromRate / 2;
    return std::uint64_t(scaled / fromRate);
}

// Misuse is recorded in m_error just like a converter fault, so one bad call also blocks later
// calls until Reset.
bool Resampler::Process(std::span<const float> input, std::vector<float>& out) {
    if (!m_error.empty()) return false;
    if (m_finished) {
        m_error = "input after the end of the stream";
        return false;
    }
    if (input.size() % m_channels != 0) {
        m_error = "input that is not whole frames";
        return false;
    }
    return Run(input, false, out);
}

bool Resampler::Finish(std::vector<float>& out) {
    if (!m_error.empty()) return false;
    // A repeated Finish appends nothing and still succeeds.
    if (m_finished) return true;
    if (!Run({}, true, out)) return false;
    m_finished = true;
    // The filter's own count may differ from the exact ratio by a frame or so; the stream is
    // made to hold exactly the length the ratio gives, so that its length can be checked.
    const std::uint64_t want = OutputFrames(m_in, m_from, m_to);
    if (m_out > want) {
        // The cut is bounded by what out holds now; frames the caller has already taken out of it
        // cannot be recalled.
        const std::uint64_t extra = std::min<std::uint64_t>(m_out - want, out.size() / m_channels);
        out.resize(out.size() - std::size_t(extra) * m_channels);
        m_out -= extra;
    } else if (m_out < want) {
        out.resize(out.size() + std::size_t(want - m_out) * m_channels, 0.0f);
        m_out = want;
    }
    return true;
}

bool Resampler::Run(std::span<const float> input, bool endOfInput, std::vector<float>& out) {
    const std::size_t frames = input.size() / m_channels;
    m_in += frames;
    if (!m_converter) {
        out.insert(out.end(), input.begin(), input.end());
        m_out += frames;
        return true;
    }
    Converter& c = *m_converter;
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = long(frames);
    data.src_ratio = c.ratio;
    data.end_of_input = endOfInput ? 1 : 0;
    // One call may use only part of the input or fill the whole block, so each round copies the
    // block to out and moves the input on by what was consumed.
    for (;;) {
        data.data_out = c.block.data();
        data.output_frames = kOutBlockFrames;
        if (const int error = c.src.process(c.state, &data); error != 0) {
            m_error = c.src.strerror(error);
            return false;
        }
        const std::size_t made = std::size_t(data.output_frames_gen) * m_channels;
        out.insert(out.end(), c.block.begin(), c.block.begin() + std::ptrdiff_t(made));
        m_out += std::uint64_t(data.output_frames_gen);
        data.data_in += data.input_frames_used * long(m_channels);
        data.input_frames -= data.input_frames_used;
        // libsamplerate takes an input that ends where its output block begins for an overlap;
        // an input used up points nowhere.
        if (data.input_frames == 0) data.data_in = nullptr;
        // Done when the input is used up and the filter has nothing more to give.
        if (data.input_frames == 0 && data.output_frames_gen == 0) return true;
        // With input left, a call that neither consumes nor produces would repeat forever.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
            m_error = "the converter made no progress";
            return false;
        }
        // A block that was not filled means there is no more to give for now. A full one may leave
        // output waiting, so the loop calls again without input. At the end of the input this exit
        // is closed, and the filter is drained until a call yields nothing.
        if (data.input_frames == 0 && !endOfInput && data.output_frames_gen < kOutBlockFrames) return true;
    }
}

// The counts must go together with the filter state, since Finish derives the final length from
// them.
void Resampler::Reset() {
    if (m_converter) m_converter->src.reset(m_converter->state);
    m_in = m_out = 0;
    m_finished = false;
    m_error.clear();
}

}  // namespace kv
