#pragma once
// Where the synthesiser's sound goes: an AIFF file, an MP3 encoder, a spool for a later pass.
// A render calls Begin once, Write for every block and Finish once the sound is complete.
// Each call answers with the file layer's status; after a failure the owner drops the sink.
#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace kv {

struct PcmFormat {
    unsigned channels = 2;
    unsigned sampleRate = 44100;
};

class PcmSink {
public:
    virtual ~PcmSink() = default;
    virtual Status Begin(const PcmFormat& format) = 0;
    // frames of interleaved 16-bit samples in host byte order.
    virtual Status Write(const std::int16_t* interleaved, std::size_t frames) = 0;
    virtual Status Finish() = 0;
};

}  // namespace kv
