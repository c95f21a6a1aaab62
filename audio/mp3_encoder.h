#pragma once
// Writes one MP3 file with the LAME library, bound at run time.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/lame_loader.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "platform/status.h"

namespace kv {

constexpr int kMp3WriteFailed = -100;
constexpr int kMp3LegacyLibrary = -200;

class Mp3Encoder {
public:
    static constexpr std::size_t kBlockSize = 16384;
    // Twice LAME's worst case for one call of kMaxFramesPerCall frames (1.25 * 1000 + 7200).
    static constexpr std::size_t kEncodedSize = 16900;
    static constexpr std::size_t kMaxFramesPerCall = 1000;

    // Binds LAME through lame (which must outlive it). Throws std::bad_alloc when a buffer
    // cannot be had.
    explicit Mp3Encoder(LameLoader& lame);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // Binds LAME and opens an encoder into an open descriptor (read and write, standing at its
    // start), which the encoder owns from now on and closes with CloseMp3 (or here, when the
    // open fails): -1 without a usable library or encoder handle, kRefNumErr for no descriptor.
    Status OpenMp3(int fd);

    // 0, or -1 when the LAME function is missing. LAME's own answer is not looked at.
    int SetInSampleRate(int rate);
    int SetNumChannels(int channels);
    int SetBitRate(int kbps);
    int SetVbr(bool on);
    // LAME's answer; negative is failure.
    int InitParams();

    // samples: frames of one or two 16-bit samples (as set by SetNumChannels) in host order,
    // left first. The last LAME result, a negative LAME result, kMp3WriteFailed or
    // kMp3LegacyLibrary.
    int EncodeFrames(const std::int16_t* samples, std::size_t frames);
    // Flushes LAME and writes every byte still waiting. LAME's result, or kMp3WriteFailed.
    // Forcing the file to the disk is left to its owner, who moves it into place.
    int FinishMp3();
    // Closes the file (unwritten bytes are lost), gives the LAME handle back and unbinds.
    void CloseMp3();

    bool Bound() const { return m_bound; }
    // LAME's handle while an encoder is open, for the settings beyond the basic ones.
    LameHandle Handle() const { return m_lameOpen ? m_lame : nullptr; }
    bool Legacy() const { return m_legacy; }
    // The system's cause of the first failed open, write, seek or close of the file since
    // OpenMp3; none when none failed.
    const Failure& FileFailure() const { return m_fileFailure; }

private:
    friend class LameLoader;

    // Binds LAME and opens an encoder: -1 when either cannot be had.
    Status OpenLame();
    bool WriteBlocks(const unsigned char* bytes, std::size_t count);
    bool WriteFinal(const unsigned char* bytes, std::size_t count);
    bool Ready() const { return m_bound && m_lameOpen; }
    Failure* FirstFailure() { return m_fileFailure.failed() ? nullptr : &m_fileFailure; }

    const LameFunctions& Lame() const { return m_loader.Table(); }

    LameLoader& m_loader;
    std::unique_ptr<unsigned char[]> m_block;
    std::size_t m_blockFill = 0;
    std::unique_ptr<unsigned char[]> m_encoded;
    LameHandle m_lame = nullptr;
    FileHandle m_file = 0;
    int m_channels = 2;
    bool m_bound = false;
    bool m_lameOpen = false;
    bool m_legacy = true;
    Failure m_fileFailure;
};

}  // namespace kv
