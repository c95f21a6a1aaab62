/*
 * Turns a run of rendered float frames into an audio file: Begin duplicates the caller's
 * descriptor and opens m_writer on it, Write passes sound on, through m_resampler where the
 * container needs another rate, and Finish flushes the resampler, completes the container and
 * closes the duplicate. The first failure stays in m_failure, and until the next Begin later
 * writes and Finish answer with it. ExpectedFor reads the format stored by Begin, so it has to
 * come after it.
 */
#include "audio/sndfile_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

namespace kv {

namespace {

constexpr unsigned kOpusRate = 48000;

}  // namespace

unsigned SndfileRateFor(SndfileContainer container, unsigned rate) {
    return container == SndfileContainer::Opus ? kOpusRate : rate;
}

Status StatusForAudioFile(const AudioFileResult& r) {
    switch (r.error) {
    case AudioFileError::None: return kNoErr;
    case AudioFileError::FolderMissing: return kDirNotFoundErr;
    case AudioFileError::Permission: return kPermErr;
    case AudioFileError::ReadOnly: return kWriteProtectErr;
    case AudioFileError::DiskFull:
    case AudioFileError::TooLarge: return kDiskFullErr;
    case AudioFileError::Io: return kIoErr;
    case AudioFileError::Unsupported: return kParamErr;
    case AudioFileError::Encoder:
    case AudioFileError::NotOpen:
    case AudioFileError::LibraryMissing: return kGenericErr;
    }
    return kGenericErr;
}

SndfileSink::SndfileSink(int file, SndfileSettings settings, AudioTags tags)
    : m_file(file), m_settings(settings), m_tags(std::move(tags)) {}

SndfileSink::~SndfileSink() { CloseFile(); }

// The writer goes first: dropping it may still make libsndfile write through m_fd, which must be
// open then.
void SndfileSink::CloseFile() {
    // An unfinished file is abandoned as it stands; its owner drops it.
    m_writer = SndfileWriter();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Takes successful results too: while m_failure is ok they leave it ok and give kNoErr, but after
// a failure even a success returns the first failure's status.
Status SndfileSink::Note(AudioFileResult result) {
    if (m_failure.ok()) m_failure = std::move(result);
    return StatusForAudioFile(m_failure);
}

Status SndfileSink::Begin(const kv::PcmFormat& format) {
    CloseFile();
    m_failure = {};
    m_format = format;
    const unsigned fileRate = SndfileRateFor(m_settings.container, format.sampleRate);
    if (fileRate != format.sampleRate) {
        m_resampler = Resampler::Create(format.channels, format.sampleRate, fileRate);
        if (!m_resampler) return Note(AudioFileResult::Failure(AudioFileError::Unsupported, "sample rate"));
    } else {
        m_resampler.reset();
    }
    // A duplicate lets Finish close its own descriptor while the caller's stays open. For a
    // negative m_file errno is set by hand, as fcntl was not called.
    m_fd = m_file >= 0 ? ::fcntl(m_file, F_DUPFD_CLOEXEC, 0) : -1;
    if (m_file < 0) errno = EBADF;
    if (m_fd < 0) return Note(AudioFileResult::FromErrno(errno));
    // Changed in a copy, so a later Begin starts from the caller's settings again. maxFrames has
    // to count frames at the file's rate, as the writer compares it with its own limit; 0 stays 0
    // and never selects RF64.
    SndfileSettings settings = m_settings;
    settings.sourceRate = format.sampleRate;
    settings.maxFrames = format.maxFrames ? Resampler::OutputFrames(format.maxFrames, format.sampleRate, fileRate) : 0;
    return Note(m_writer.OpenDescriptor(m_fd, settings, format.channels, fileRate, m_tags));
}

Status SndfileSink::WriteOut(const float* interleaved, std::size_t frames) {
    return Note(m_writer.Write(interleaved, frames));
}

Status SndfileSink::Write(const float* interleaved, std::size_t frames) {
    if (!m_failure.ok()) return StatusForAudioFile(m_failure);
    if (!m_resampler) return WriteOut(interleaved, frames);
    m_resampled.clear();
    if (!m_resampler->Process(std::span<const float>(interleaved, frames * m_format.channels), m_resampled))
        return Note(AudioFileResult::Failure(AudioFileError::Encoder, m_resampler->Error()));
    return WriteOut(m_resampled.data(), m_resampled.size() / m_format.channels);
}

// The resampler may still hold the end of the sound, so its tail is written before the container
// is closed.
Status SndfileSink::Finish() {
    if (!m_failure.ok()) return StatusForAudioFile(m_failure);
    if (m_resampler) {
        m_resampled.clear();
        if (!m_resampler->Finish(m_resampled))
            return Note(AudioFileResult::Failure(AudioFileError::Encoder, m_resampler->Error()));
        if (const Status s = WriteOut(m_resampled.data(), m_resampled.size() / m_format.channels); s != kNoErr)
            return s;
    }
    if (const Status s = Note(m_writer.Close()); s != kNoErr) return s;
    if (::close(m_fd) != 0) {
        // Cleared even when close fails, so CloseFile cannot close that number again, when it may
        // already belong to another file.
        m_fd = -1;
        return Note(AudioFileResult::FromErrno(errno));
    }
    m_fd = -1;
    return kNoErr;
}

std::string SndfileSink::FailureReason() const { return m_failure.ok() ? std::string() : m_failure.Reason(); }

unsigned OpusDecodeRateFor(unsigned inputRate) {
    for (const unsigned rate : {8000u, 12000u, 16000u, 24000u})
        if (inputRate <= rate) return rate;
    return kOpusRate;
}

ExpectedSound SndfileSink::ExpectedFor(std::uint64_t renderedFrames) const {
    const unsigned fileRate = SndfileRateFor(m_settings.container, m_format.sampleRate);
    const std::uint64_t frames = Resampler::OutputFrames(renderedFrames, m_format.sampleRate, fileRate);
    if (m_settings.container != SndfileContainer::Opus) return ExpectedSound{frames, m_format.channels, fileRate};
    // The reader decodes at the Opus rate nearest above the input rate its header names.
    const unsigned decoded = OpusDecodeRateFor(m_format.sampleRate);
    // 48000 file frames from 22050 Hz sound are expected back as 48000 * 24000 / 48000 = 24000
    // frames at 24000 Hz; for 44100 Hz the count stays as it is.
    return ExpectedSound{frames * decoded / fileRate, m_format.channels, decoded};
}

std::uint64_t SndfileSink::LengthTolerance() const {
    switch (m_settings.container) {
    case SndfileContainer::OggVorbis: return kVorbisLengthTolerance;
    case SndfileContainer::Opus: return kOpusLengthTolerance;
    default: return kExactLength;
    }
}

}  // namespace kv
