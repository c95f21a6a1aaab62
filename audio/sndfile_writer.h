#pragma once
// Writes one audio file through libsndfile: WAV, FLAC, AIFF, Ogg Vorbis or Opus, tagged with the
// song's title and the program's name. The file is written through a descriptor the writer
// either opens itself (a path) or is lent (the pending file of a safe output); every failure
// of the disk is caught at the call that met it, with the system's reason.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "audio/audio_file_result.h"
#include "audio/audio_tags.h"

namespace kv {

enum class SndfileContainer { Wav, Flac, Aiff, OggVorbis, Opus };
enum class PcmDepth { Bits16, Bits24 };

struct SndfileSettings {
    SndfileContainer container = SndfileContainer::Wav;
    PcmDepth depth = PcmDepth::Bits16;  // WAV, FLAC and AIFF only
    double vorbisQuality = 0.5;      // 0 smallest .. 1 best (about 64 to 500 kbit/s in stereo)
    int opusKbps = 128;              // the whole stream, all channels together
    // Longest the sound can become, when the caller knows it (0: not known). A WAV file that
    // might pass 4 GiB is written as RF64, which turns itself into plain WAV when it stays
    // small; a plain WAV or AIFF file that reaches its limit fails with TooLarge.
    std::uint64_t maxFrames = 0;
};

// What the container takes: 1 or 2 channels; Opus only at 48000 Hz; the others 8000..192000.
bool SndfileAccepts(SndfileContainer container, unsigned channels, unsigned sampleRate);
// ".wav", ".flac", ".aiff", ".ogg", ".opus".
std::string_view SndfileExtension(SndfileContainer container);
// The libsndfile level for an Opus bit rate: libsndfile spreads its range of 6..256 kbit/s
// per channel linearly over 0..1.
double OpusQualityForKbps(int kbps, unsigned channels);

class SndfileWriter {
public:
    SndfileWriter();
    ~SndfileWriter();  // an open file is abandoned: its content is left as written so far
    SndfileWriter(const SndfileWriter&) = delete;
    SndfileWriter& operator=(const SndfileWriter&) = delete;
    SndfileWriter(SndfileWriter&&) noexcept;
    SndfileWriter& operator=(SndfileWriter&&) noexcept;

    // Creates (or empties) the file at path and owns its descriptor until Close.
    AudioFileResult Open(const std::filesystem::path& path, const SndfileSettings& settings,
                         unsigned channels, unsigned sampleRate, const AudioTags& tags);
    // Writes into a regular file the caller keeps open (read and write, without O_APPEND) and
    // closes itself; its old content is dropped. The descriptor is never closed here.
    AudioFileResult OpenDescriptor(int fd, const SndfileSettings& settings, unsigned channels,
                                   unsigned sampleRate, const AudioTags& tags);

    // Interleaved frames of channels() samples. Floats run from -1 to 1; louder ones are
    // clipped, never wrapped. After a failure every later call fails the same way.
    AudioFileResult Write(const float* frames, std::size_t count);
    AudioFileResult Write(const std::int16_t* frames, std::size_t count);
    // Completes the container (headers, last pages) and, for Open, closes the file. The data
    // is not synced here; the safe output does that once for the finished file. FLAC and
    // Opus fail (Encoder) without a single frame: libsndfile would leave no playable file.
    AudioFileResult Close();

    bool IsOpen() const;
    // Why libsndfile cannot be used, in one sentence; empty when it is loaded. The library is
    // loaded on the first open (or the first call of this); without it Open fails with
    // LibraryMissing before the file is touched.
    static std::string LibraryFailure();
    // The loaded library's own words for its version ("libsndfile-1.2.0"); empty without it.
    static std::string LibraryVersion();
    std::uint64_t Frames() const { return m_frames; }
    unsigned channels() const { return m_channels; }
    unsigned sampleRate() const { return m_rate; }

private:
    struct State;

    AudioFileResult Start(int fd, bool owned, const SndfileSettings& settings, unsigned channels,
                          unsigned sampleRate, const AudioTags& tags);
    AudioFileResult Room(std::size_t count);
    AudioFileResult Written(std::int64_t done, std::size_t count);
    AudioFileResult Fail(AudioFileResult result);
    static AudioFileResult LibraryMissing();

    std::unique_ptr<State> m_state;
    AudioFileResult m_failure;
    std::uint64_t m_frames = 0;
    std::uint64_t m_frameLimit = 0;  // 0: none
    unsigned m_channels = 0;
    unsigned m_rate = 0;
};

}  // namespace kv
