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
// Integer PCM, or 32-bit float (WAV and AIFF), which keeps samples beyond full scale.
enum class PcmDepth { Bits16, Bits24, Float32 };

struct SndfileSettings {
    SndfileContainer container = SndfileContainer::Wav;
    PcmDepth depth = PcmDepth::Bits16;  // WAV, FLAC and AIFF only; Float32 not for FLAC
    double vorbisQuality = 0.5;      // 0 smallest .. 1 best (about 64 to 500 kbit/s in stereo)
    int opusKbps = 128;              // the whole stream, all channels together
    // Longest the sound can become, when the caller knows it (0: not known). A WAV file that
    // might pass 4 GiB is written as RF64, which turns itself into plain WAV when it stays
    // small; a plain WAV or AIFF file that reaches its limit fails with TooLarge.
    std::uint64_t maxFrames = 0;
    // The rate the sound was made at, when it was changed on its way in (Opus takes 48000 Hz
    // only): what the Opus header names as the input rate. 0: the file's own rate.
    unsigned sourceRate = 0;
};

// What the container takes: 1 or 2 channels; Opus only at 48000 Hz; the others 8000..192000.
bool SndfileAccepts(SndfileContainer container, unsigned channels, unsigned sampleRate);
// Whether the container holds samples of depth (FLAC holds no float).
bool SndfileTakesDepth(SndfileContainer container, PcmDepth depth);
// Float samples (full scale at -1 and 1) as integers of bits (16 or 24), rounded to the
// nearest step, so that silence is 0 and a small value of either sign stays as near to 0 as
// it is; louder ones are held at full scale, NaN is 0. Returns how many were held.
std::size_t FloatToPcm(const float* in, std::size_t count, int bits, std::int32_t* out);
// Gives every page of the Ogg stream in the file at fd the serial number that the stream's
// own bytes hash to, so that the same sound encodes to the same file on every run (libsndfile
// draws the serial from the clock). False when the file cannot be read or written back, or
// holds something other than Ogg pages; errno then says why.
bool SetOggSerialFromContent(int fd);
// Sets the input rate that the OpusHead packet of the Opus file at fd names (libsndfile always
// says 48000); the page checksums are left for SetOggSerialFromContent to set. False when the
// first page holds no OpusHead; errno then says why.
bool SetOpusInputRate(int fd, unsigned rate);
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

    // Writes into a regular file the caller keeps open (read and write, without O_APPEND): a
    // batch result's pending file, never opened by name. Its old content is dropped. The
    // descriptor is never closed here.
    AudioFileResult OpenDescriptor(int fd, const SndfileSettings& settings, unsigned channels,
                                   unsigned sampleRate, const AudioTags& tags);

    // Interleaved frames of channels() samples. Floats run from -1 to 1; louder ones are
    // clipped, never wrapped (float files keep them). After a failure every later call fails
    // the same way.
    AudioFileResult Write(const float* frames, std::size_t count);
    AudioFileResult Write(const std::int16_t* frames, std::size_t count);
    // Completes the container (headers, last pages) and puts the tags in with their ReplayGain
    // from the sound written (see tag_writer). The data is not synced here; the safe output
    // does that once for the finished file. FLAC and Opus fail (Encoder) without a single
    // frame: libsndfile would leave no playable file.
    AudioFileResult Close();

    bool IsOpen() const;
    // The library's own words for its version ("libsndfile-1.2.0").
    static std::string LibraryVersion();
    std::uint64_t Frames() const { return m_frames; }

private:
    struct State;

    AudioFileResult Start(int fd, const SndfileSettings& settings, unsigned channels, unsigned sampleRate,
                          const AudioTags& tags);
    AudioFileResult Room(std::size_t count);
    AudioFileResult Written(std::int64_t done, std::size_t count);
    AudioFileResult Fail(AudioFileResult result);

    std::unique_ptr<State> m_state;
    AudioFileResult m_failure;
    std::uint64_t m_frames = 0;
    std::uint64_t m_frameLimit = 0;  // 0: none
    unsigned m_channels = 0;
    unsigned m_rate = 0;
};

}  // namespace kv
