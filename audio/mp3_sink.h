#pragma once
// MP3 results: a PCM sink that encodes with LAME as the sound comes in (constant bit rate up to
// 320 kbit/s or variable bit rate by quality, an ID3v2 tag with the title and the program's
// name, and the LAME info frame that gives players the exact length), and the MP3 pass of a
// batch result, which feeds a spooled render through it under its own progress display.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/loudness.h"
#include "audio/mp3_encoder.h"
#include "audio/mp3_options.h"
#include "audio/output_verify.h"
#include "audio/pcm_sink.h"
#include "audio/render_spool.h"
#include "platform/progress.h"

namespace kv {

class Mp3Sink final : public kv::PcmSink {
public:
    // Writes through file (read and write, empty), which the caller keeps open for as long as
    // the sink lives: a batch result's pending file, never opened again by name. The LAME that
    // lame binds must outlive the sink.
    Mp3Sink(LameLoader& lame, int file, Mp3Settings settings, AudioTags tags);

    // Binds LAME, opens the file and sets the encoder up; fails when any of it fails. A LAME
    // without the entry points for the settings still makes the plain 128 kbit/s file; one
    // that cannot tag makes it without tags.
    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const float* interleaved, std::size_t frames) override;
    // Flushes the encoder, writes every byte still waiting, puts the info frame in place and
    // the full tags (TagLib's ID3v2.3, with ReplayGain from the sound encoded) in front.
    // Forcing the file to the disk is left to the owner.
    Status Finish() override;
    std::string FailureReason() const override { return m_failure; }
    Failure FileFailure() const override { return m_encoder ? m_encoder->FileFailure() : Failure{}; }

    // The shape the finished file must have for renderedFrames frames at the rate given to
    // Begin (LAME halves 88200 and 96000 Hz), and how far its length may stray: exact with an
    // info frame, else by LAME's delay and padding.
    ExpectedSound ExpectedFor(std::uint64_t renderedFrames) const;
    std::uint64_t LengthTolerance() const;

private:
    Status Fail(std::string reason);
    // A descriptor of the file of its own, read and write; -1 (errno set) when none can be had.
    int OpenFile() const;

    LameLoader& m_loader;
    int m_lent = -1;  // the caller's descriptor
    Mp3Settings m_settings;
    AudioTags m_tags;
    LameFunctions m_lame;  // the loader's table as the encoder was opened
    kv::PcmFormat m_format;
    std::unique_ptr<Mp3Encoder> m_encoder;
    std::vector<std::int16_t> m_pcm;
    std::string m_failure;
    bool m_infoFrame = false;
    std::optional<LoudnessMeter> m_meter;  // of the sound encoded, for its ReplayGain
};

// Any failure of the encoder or of its file.
constexpr Status kMp3EncodingErr = -2060;

// Encodes the spooled sound (format: its channels and rate), multiplied by gain, into mp3 in
// slices of 50000 samples under a "Converting to MP3" display named displayName. Cancelling
// asks first; No goes on. True when the batch is to go on with its next file; false when the
// encoder failed or the user confirmed the cancel.
bool EncodeSpoolToMp3(const RenderSpool& spool, const PcmFormat& format, float gain, PcmSink& mp3, ProgressHost& host,
                      const std::string& displayName);

// Encodes beside the render: the render's blocks wait in a bounded queue for a thread of the
// encoder's own, which writes them into the encoder (an Mp3Sink) in the order they came, so the
// file is the same bytes as when the whole render is encoded after it. While the queue is full
// the render waits. Begin runs on the caller's thread (the file is made there, and its failure
// is the caller's); every later call of the encoder runs on the thread, until Complete (or the
// destructor) has joined it. Where no thread can be had, the encoding runs in the caller.
class EncodingThread final : public kv::PcmSink {
public:
    static constexpr std::size_t kQueueBlocks = 32;
    static constexpr std::size_t kBlockFrames = 4096;

    explicit EncodingThread(PcmSink& encoder) : m_encoder(encoder) {}
    // Stops the encoder where it is and drops what is queued (a render stopped or failed).
    ~EncodingThread() override;
    EncodingThread(const EncodingThread&) = delete;
    EncodingThread& operator=(const EncodingThread&) = delete;

    Status Begin(const kv::PcmFormat& format) override;
    // kMp3EncodingErr once the encoder has failed: the render then ends.
    Status Write(const float* interleaved, std::size_t frames) override;
    // The render is whole: the encoder finishes the file once it has encoded the queue.
    Status Finish() override;
    std::string FailureReason() const override;

    // After a whole render: waits for the encoder to finish under a "Converting to MP3" display
    // named displayName, counting slices of 50000 samples as the encoding always did. Cancelling
    // asks first; No goes on. True when the file is complete; false when the encoder failed or
    // the user confirmed the cancel.
    bool Complete(ProgressHost& host, const std::string& displayName);
    // The encoder or its file failed (not the song nor the render).
    bool EncoderFailed() const;
    // The file layer's errno of the encoder's failed write (a full disk); 0 when none.
    int FileError() const;
    Failure FileFailure() const override { return Failure::FromErrno(FileError()); }

private:
    void Encode();
    void FailWith(Status status, std::string reason, int fileError);
    void Stop();

    PcmSink& m_encoder;
    unsigned m_channels = 2;
    std::vector<std::vector<float>> m_blocks;  // a ring of kQueueBlocks
    std::vector<std::size_t> m_frames;         // frames held by each block
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_head = 0;  // the oldest block waiting
    std::size_t m_count = 0;
    std::uint64_t m_queuedSamples = 0;
    std::uint64_t m_encodedSamples = 0;
    bool m_ended = false;     // the render gave its last block
    bool m_stop = false;      // drop the rest
    bool m_finished = false;  // the encoder finished the file
    bool m_failed = false;
    bool m_inline = false;    // no thread: the caller encodes
    std::string m_failure;
    int m_fileError = 0;
    std::thread m_thread;
};

}  // namespace kv
