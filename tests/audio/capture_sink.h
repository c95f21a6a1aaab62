#pragma once
// A sink that keeps a render's sound in memory, for the audio tests to look at.
#include <cstddef>
#include <vector>

#include "audio/decode_tools.h"
#include "audio/pcm_sink.h"

namespace kvtest {

class CaptureSink final : public kv::PcmSink {
public:
    // A new Begin starts the sound again.
    kv::Status Begin(const kv::PcmFormat& f) override {
        ++begins;
        format = f;
        samples.clear();
        return kv::kNoErr;
    }
    kv::Status Write(const float* p, std::size_t frames) override {
        samples.insert(samples.end(), p, p + frames * format.channels);
        return kv::kNoErr;
    }
    kv::Status Finish() override {
        ++finishes;
        return kv::kNoErr;
    }

    kvtest::Sound Sound() const {
        kvtest::Sound s;
        s.channels = int(format.channels);
        s.rate = int(format.sampleRate);
        s.samples = samples;
        return s;
    }

    kv::PcmFormat format;
    std::vector<float> samples;  // interleaved
    int begins = 0;
    int finishes = 0;
};

}  // namespace kvtest
