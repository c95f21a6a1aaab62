#pragma once
// Where the synthesiser's sound goes: an audio file, an MP3 encoder, a spool for a later pass.
// A render calls Begin once, Write for every block and Finish once the sound is complete.
// Each call answers with the file layer's status; after a failure the owner drops the sink.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/failure.h"
#include "platform/status.h"

namespace kv {

struct PcmFormat {
    unsigned channels = 2;
    unsigned sampleRate = 44100;
    // The longest the sound can become, when the render knows it (0: not known), so that a
    // container with a size limit can choose its form.
    std::uint64_t maxFrames = 0;
};

class PcmSink {
public:
    virtual ~PcmSink() = default;
    virtual Status Begin(const PcmFormat& format) = 0;
    // frames of interleaved float samples, full scale at -1 and 1 (louder ones are clipped).
    virtual Status Write(const float* interleaved, std::size_t frames) = 0;
    virtual Status Finish() = 0;
    // After a failed call: the sink's own words for it, when it has better ones than the
    // status; empty otherwise.
    virtual std::string FailureReason() const { return {}; }
    // The system's cause of a failed write into the file (a full disk), for a sink that writes
    // one; none when none failed.
    virtual Failure FileFailure() const { return {}; }
};

}  // namespace kv
