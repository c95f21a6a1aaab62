/*
 * Turns float PCM into an MP3 file through LAME, either from a spooled render in slices or beside
 * a running render, through a ring of blocks that a thread empties. Both ways need Begin first,
 * then the Writes, then Finish, and a recorded failure makes later Writes and Finish fail. The
 * sink converts the sound to 16 bits, measures and encodes it, and rewrites the head of the file
 * after the last flush. In the threaded way Finish only marks the end of the input; Complete waits
 * for the encoder's result. One mutex guards the ring's indices, counters and flags, and one
 * condition variable wakes both sides.
 */
#include "audio/mp3_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <span>
#include <vector>

#include "audio/tag_writer.h"

namespace kv {

namespace {

// Counted over all channels: 50000 samples are 25000 stereo frames.
constexpr std::uint32_t kSliceSamples = 50000;
constexpr int kPlainBitRate = 128;
constexpr const char* kProgressTitle = "Converting to MP3";
// Without the info frame a decoder also counts LAME's delay and padding: up to three frames.
constexpr std::uint64_t kBareLengthTolerance = 3 * kMp3LengthTolerance;

bool IsPlain(const Mp3Settings& s) { return s.mode == Mp3Mode::Cbr && s.cbrKbps == kPlainBitRate; }

}  // namespace

Mp3Sink::Mp3Sink(LameLoader& lame, int file, Mp3Settings settings, AudioTags tags)
    : m_loader(lame), m_lent(file), m_settings(settings), m_tags(std::move(tags)) {}

// The duplicate can be closed without closing m_lent, but the two share one file offset.
int Mp3Sink::OpenFile() const { return ::fcntl(m_lent, F_DUPFD_CLOEXEC, 0); }

// Keeps the first reason only. A non-empty m_failure is also the flag that makes Write and Finish
// refuse, so the reason must not be empty.
Status Mp3Sink::Fail(std::string reason) {
    if (m_failure.empty()) m_failure = std::move(reason);
    return kMp3EncodingErr;
}

Status Mp3Sink::Begin(const kv::PcmFormat& format) {
    m_failure.clear();
    m_infoFrame = false;
    m_format = format;
    // A new meter for each Begin, so that the loudness covers this file's sound alone.
    m_meter.emplace(format.channels, format.sampleRate);
    m_encoder = std::make_unique<Mp3Encoder>(m_loader);
    if (const Status s = m_encoder->OpenMp3(OpenFile()); s != kNoErr)
        return Fail(s == -1 ? "the LAME library cannot be used" : "the MP3 file cannot be made");
    m_encoder->SetInSampleRate(int(format.sampleRate));
    m_encoder->SetNumChannels(int(format.channels));
    // LAME takes one or two channels.
    if (format.channels != 1 && format.channels != 2) return Fail("MP3 takes one or two channels");
    m_lame = m_loader.Table();
    // The settings and the tags must both be in before InitParams below, where LAME takes its
    // parameters over.
    const AudioFileResult applied = ApplyMp3Settings(m_encoder->Handle(), m_lame, m_settings, format.sampleRate);
    if (!applied.ok()) {
        // A LAME without the entry points for the settings still makes the plain file.
        const bool lacking = applied.error == AudioFileError::Unsupported && !m_lame.CanCbr();
        // At 44100 Hz and constant 128 kbit/s the plain fallback is taken. 192 kbit/s fails here,
        // and so does 96000 Hz, which would play at 48000.
        if (!lacking || !IsPlain(m_settings) || Mp3OutputRate(format.sampleRate) != format.sampleRate)
            return Fail(applied.Reason());
        m_encoder->SetVbr(false);
        m_encoder->SetBitRate(kPlainBitRate);
    }
    // A file without tags is still a good file.
    (void)ApplyMp3Tags(m_encoder->Handle(), m_lame, m_tags);
    if (m_encoder->InitParams() < 0) return Fail("LAME refused the settings");
    return kNoErr;
}

Status Mp3Sink::Write(const float* interleaved, std::size_t frames) {
    if (!m_encoder || !m_failure.empty()) return kMp3EncodingErr;
    const std::size_t samples = frames * m_format.channels;
    // The buffer only grows and is used again by later calls. It may hold more than this block, so
    // the counts are passed along instead of its size.
    if (m_pcm.size() < samples) m_pcm.resize(samples);
    FloatToPcm16(std::span<const float>(interleaved, samples), m_pcm.data());
    // The meter gets the converted 16-bit samples, the same ones the encoder gets, and not the
    // floats.
    m_meter->Add(m_pcm.data(), frames);
    if (m_encoder->EncodeFrames(m_pcm.data(), frames) < 0) return Fail("the encoding failed");
    return kNoErr;
}

Status Mp3Sink::Finish() {
    if (!m_encoder || !m_failure.empty()) return kMp3EncodingErr;
    // The flush comes first: LAME can give its info frame only after the last bytes are out, and
    // the loudness is complete only then.
    if (m_encoder->FinishMp3() < 0) return Fail("the encoding failed");
    if (m_lame.CanWriteInfoFrame() && m_encoder->Handle()) {
        const int fd = OpenFile();
        if (fd < 0) return Fail(AudioFileResult::FromErrno(errno).Reason());
        const AudioFileResult written = WriteLameInfoFrame(m_encoder->Handle(), m_lame, fd);
        // The full tags replace LAME's once the sound, and so its loudness, is known.
        AudioTags tags = m_tags;
        tags.loudness = m_meter->Result();
        // An Encoder error means that LAME kept no frame, and the tags are still written. After
        // any other error the file is left as it is and that error is carried on.
        const AudioFileResult tagged =
            written.ok() || written.error == AudioFileError::Encoder ? WriteFileTags(fd, TagContainer::Mp3, tags) : written;
        // Closed before either result is looked at, so that no return below leaves the descriptor
        // open.
        const bool closed = ::close(fd) == 0;
        // A frame that could not be put in place is a failed write, unless LAME kept none.
        if (!written.ok() && written.error != AudioFileError::Encoder) return Fail(written.Reason());
        if (!tagged.ok()) return Fail(tagged.Reason());
        if (!closed) return Fail(AudioFileResult::FromErrno(errno).Reason());
        m_infoFrame = written.ok();
    }
    // The handle has to live until here, because the info frame is asked from it.
    m_encoder->CloseMp3();
    return kNoErr;
}

ExpectedSound Mp3Sink::ExpectedFor(std::uint64_t renderedFrames) const {
    const unsigned outRate = Mp3OutputRate(m_format.sampleRate);
    // Rounds to the nearest frame when the rate changes: 1001 frames at 88200 Hz give (1001 *
    // 44100 + 44100) / 88200 = 501. The test for a zero rate keeps the division from being reached
    // before a format is known.
    const std::uint64_t frames =
        outRate == m_format.sampleRate || m_format.sampleRate == 0
            ? renderedFrames
            : (renderedFrames * outRate + m_format.sampleRate / 2) / m_format.sampleRate;
    return ExpectedSound{frames, m_format.channels, outRate};
}

// To be asked after Finish, which sets m_infoFrame; until then the wide tolerance is given.
std::uint64_t Mp3Sink::LengthTolerance() const {
    if (!m_infoFrame) return kBareLengthTolerance;
    // LAME's own rate change may round the last frame either way.
    return Mp3OutputRate(m_format.sampleRate) == m_format.sampleRate ? kExactLength : 1;
}

bool EncodeSpoolToMp3(const RenderSpool& spool, const PcmFormat& format, float gain, PcmSink& mp3, ProgressHost& host,
                      const std::string& displayName) {
    if (mp3.Begin(format) != kNoErr) return false;

    const std::uint64_t total = spool.Frames() * format.channels;
    ProgressRequest request;
    request.title = kProgressTitle;
    request.message = displayName;
    request.maximum = int(total / kSliceSamples);
    request.canAbort = true;
    std::unique_ptr<ProgressDisplay> progress = host.OpenProgress(request);

    // One update after every slice, the last (short) one included.
    std::uint64_t done = 0;
    std::uint64_t slices = 0;
    bool cancelled = false;
    const auto encode = [&](std::span<const float> samples) -> AudioFileResult {
        if (mp3.Write(samples.data(), samples.size() / format.channels) != kNoErr)
            return AudioFileResult::Failure(AudioFileError::Encoder);
        done += samples.size();
        // With 120000 stereo samples the calls are Update(0) at 50000, Update(1) at 100000 and
        // Update(2) at 120000, where done == total lets the short slice through. The maximum,
        // 120000 / 50000 = 2, fits the last of them.
        while (slices * kSliceSamples < done && ((slices + 1) * kSliceSamples <= done || done == total)) {
            if (progress && !progress->Update(int(slices))) {
                if (host.AskYesNo("Do you really want to cancel?", "Korvanto")) {
                    cancelled = true;
                    return AudioFileResult::Failure(AudioFileError::Encoder, "cancelled");
                }
                // After a No the slice is still counted, so the same slice does not ask again.
                progress->Resume();
            }
            ++slices;
        }
        return {};
    };
    // 25000 frames for stereo and 50000 for mono; never zero, however many channels there are.
    const std::size_t sliceFrames = std::max<std::size_t>(1, kSliceSamples / std::max(1u, format.channels));
    // A confirmed cancel is tested on its own as well, so that Finish is not reached after it,
    // whatever Replay returns.
    if (!spool.Replay(gain, encode, sliceFrames).ok() || cancelled) return false;
    return mp3.Finish() == kNoErr;
}

}  // namespace kv

namespace kv {

// The thread uses this object's members, and destroying a std::thread that is still joinable would
// end the program.
EncodingThread::~EncodingThread() { Stop(); }

// Does not interrupt a running call of the encoder: the thread sees m_stop before it takes the
// next block, so the join may last as long as that call. Does no harm when no thread was started
// or it was already joined.
void EncodingThread::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

Status EncodingThread::Begin(const kv::PcmFormat& format) {
    m_channels = std::max(1u, format.channels);
    if (const Status s = m_encoder.Begin(format); s != kNoErr) {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        m_failure = m_encoder.FailureReason();
        m_fileError = m_encoder.FileFailure().sysErrno;
        return s;
    }
    // The ring gets its full size before the thread starts and is not resized while it runs. 32
    // blocks of 4096 frames hold 131072 frames, about three seconds at 44100 Hz.
    m_blocks.assign(kQueueBlocks, std::vector<float>(kBlockFrames * m_channels));
    m_frames.assign(kQueueBlocks, 0);
    try {
        m_thread = std::thread([this] { Encode(); });
    } catch (const std::system_error&) {
        m_inline = true;  // the caller encodes, one block after the other
    }
    return kNoErr;
}

// Must be called without the mutex held, since it locks it itself. The notification frees a render
// that waits on a full queue, and Complete.
void EncodingThread::FailWith(Status status, std::string reason, int fileError) {
    std::lock_guard lock(m_mutex);
    m_failed = true;
    m_failure = reason.empty() ? (status == kMemFullErr ? "out of memory" : "the encoding failed") : std::move(reason);
    m_fileError = fileError;
    m_changed.notify_all();
}

void EncodingThread::Encode() {
    // An exception that left the thread's function would end the program, so running out of memory
    // is turned into a status.
    const auto attempt = [this](auto&& call) -> Status {
        try {
            return call();
        } catch (const std::bad_alloc&) {
            return kMemFullErr;
        }
    };
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_count > 0 || m_ended; });
            // Looked at before the count, so that a stop drops the waiting blocks, while a normal
            // end still encodes them all.
            if (m_stop) return;
            if (m_count == 0) break;  // ended, everything encoded
            slot = m_head;
        }
        // The slot stays the encoder's until it is counted off: the render writes only free ones.
        const std::size_t frames = m_frames[slot];
        // Runs without the lock, so that the render can fill other slots in the meantime.
        const Status s = attempt([&] { return m_encoder.Write(m_blocks[slot].data(), frames); });
        if (s != kNoErr) return FailWith(s, s == kMemFullErr ? std::string() : m_encoder.FailureReason(), m_encoder.FileFailure().sysErrno);
        {
            std::lock_guard lock(m_mutex);
            m_head = (m_head + 1) % kQueueBlocks;
            --m_count;
            m_encodedSamples += frames * m_channels;
        }
        m_changed.notify_all();
    }
    const Status s = attempt([&] { return m_encoder.Finish(); });
    if (s != kNoErr) return FailWith(s, s == kMemFullErr ? std::string() : m_encoder.FailureReason(), m_encoder.FileFailure().sysErrno);
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

Status EncodingThread::Write(const float* interleaved, std::size_t frames) {
    // An empty ring means that no Begin has succeeded.
    if (m_blocks.empty()) return kMp3EncodingErr;
    // There is no encoding thread in this mode, so the fields are used without the lock; FailWith
    // takes it for itself.
    if (m_inline) {
        if (m_failed) return kMp3EncodingErr;
        const Status s = m_encoder.Write(interleaved, frames);
        if (s != kNoErr) {
            FailWith(s, m_encoder.FailureReason(), m_encoder.FileFailure().sysErrno);
            return kMp3EncodingErr;
        }
        m_queuedSamples += frames * m_channels;
        m_encodedSamples = m_queuedSamples;
        return kNoErr;
    }
    while (frames > 0) {
        // A long write is split over several slots: 10000 frames become 4096, 4096 and 1808.
        const std::size_t n = std::min(frames, kBlockFrames);
        {
            std::unique_lock lock(m_mutex);
            // Waiting for free room alone would hang once the encoder has failed, since nothing
            // empties the queue any more.
            m_changed.wait(lock, [this] { return m_failed || m_count < kQueueBlocks; });
            if (m_failed) return kMp3EncodingErr;
            // The first free slot behind the waiting ones, wrapped round the ring: head 30 with 5
            // waiting gives 35 % 32 = 3.
            const std::size_t slot = (m_head + m_count) % kQueueBlocks;
            std::copy_n(interleaved, n * m_channels, m_blocks[slot].begin());
            m_frames[slot] = n;
            ++m_count;
            m_queuedSamples += n * m_channels;
        }
        m_changed.notify_all();
        interleaved += n * m_channels;
        frames -= n;
    }
    return kNoErr;
}

// Returns before the queue is encoded, so a later failure shows in Complete and not here.
Status EncodingThread::Finish() {
    if (m_blocks.empty()) return kMp3EncodingErr;
    {
        std::lock_guard lock(m_mutex);
        if (m_failed) return kMp3EncodingErr;
        m_ended = true;
    }
    m_changed.notify_all();
    return kNoErr;
}

std::string EncodingThread::FailureReason() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

bool EncodingThread::EncoderFailed() const {
    std::lock_guard lock(m_mutex);
    return m_failed;
}

int EncodingThread::FileError() const {
    std::lock_guard lock(m_mutex);
    return m_fileError;
}

bool EncodingThread::Complete(ProgressHost& host, const std::string& displayName) {
    {
        std::lock_guard lock(m_mutex);
        // Without m_ended the thread would wait for more blocks and the loop below would not come
        // to an end.
        if (m_blocks.empty() || m_failed || !m_ended) return false;
    }
    if (m_inline) {
        if (m_encoder.Finish() != kNoErr) {
            FailWith(kMp3EncodingErr, m_encoder.FailureReason(), m_encoder.FileFailure().sysErrno);
            return false;
        }
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    ProgressRequest request;
    request.title = kProgressTitle;
    request.message = displayName;
    // Read without the lock, because only Write changes it and the render has ended.
    request.maximum = int(m_queuedSamples / kSliceSamples);
    request.canAbort = true;
    std::unique_ptr<ProgressDisplay> progress = host.OpenProgress(request);
    for (bool first = true;; first = false) {
        std::uint64_t encoded = 0;
        {
            std::unique_lock lock(m_mutex);
            // The display is shown once at least, so that the encoding can be cancelled.
            if (!first) m_changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_finished || m_failed; });
            if (m_failed) break;
            if (m_finished && !first) break;
            // Copied out so that the display and the question run unlocked and the encoding goes
            // on behind them.
            encoded = m_encodedSamples;
        }
        if (progress && !progress->Update(int(encoded / kSliceSamples))) {
            if (host.AskYesNo("Do you really want to cancel?", "Korvanto")) {
                // Joins the thread, so the encoder is no longer in use when this returns. The
                // answer is false even if the file was finished while the question stood.
                Stop();
                return false;
            }
            progress->Resume();
        }
    }
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_finished && !m_failed;
}

}  // namespace kv
