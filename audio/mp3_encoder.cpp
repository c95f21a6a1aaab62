#include "audio/mp3_encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

constexpr int kVbrOff = 0;
constexpr int kVbrRh = 2;

}  // namespace

Mp3Encoder::Mp3Encoder(LameLoader& lame)
    : m_loader(lame), m_block(new unsigned char[kBlockSize]), m_encoded(new unsigned char[kEncodedSize]) {}

Mp3Encoder::~Mp3Encoder() { CloseMp3(); }

Status Mp3Encoder::OpenLame() {
    CloseMp3();
    m_fileFailure = {};
    if (m_loader.Bind(*this) != 0) {
        CloseMp3();
        return -1;
    }
    m_lame = Lame().init();
    if (!m_lame) {
        CloseMp3();
        return -1;
    }
    m_lameOpen = true;
    m_channels = 2;
    m_blockFill = 0;
    return kNoErr;
}

Status Mp3Encoder::OpenMp3(int fd) {
    const FileHandle h = FileHandleForDescriptor(fd);
    if (const Status st = OpenLame(); st != kNoErr || h == 0) {
        if (fd >= 0) ::close(fd);
        CloseMp3();
        return st != kNoErr ? st : kRefNumErr;
    }
    m_file = h;
    return kNoErr;
}

int Mp3Encoder::SetInSampleRate(int rate) {
    if (!Ready() || !Lame().setInSampleRate) return -1;
    Lame().setInSampleRate(m_lame, rate);
    return 0;
}

int Mp3Encoder::SetNumChannels(int channels) {
    if (!Ready() || !Lame().setNumChannels) return -1;
    Lame().setNumChannels(m_lame, channels);
    m_channels = channels;
    return 0;
}

int Mp3Encoder::SetBitRate(int kbps) {
    if (!Ready() || !Lame().setBitRate) return -1;
    Lame().setBitRate(m_lame, kbps);
    return 0;
}

int Mp3Encoder::SetVbr(bool on) {
    if (!Ready() || !Lame().setVbr) return -1;
    Lame().setVbr(m_lame, on ? kVbrRh : kVbrOff);
    return 0;
}

int Mp3Encoder::InitParams() {
    if (!Ready()) return -1;
    return Lame().initParams(m_lame);
}

int Mp3Encoder::EncodeFrames(const std::int16_t* samples, std::size_t frames) {
    if (m_legacy) return kMp3LegacyLibrary;
    if (!Ready() || !m_file || (!samples && frames > 0)) return -1;
    // LAME's interleaved call always steps over pairs, so one channel goes through the
    // two-buffer call instead, which reads exactly one sample per frame.
    if (m_channels != 1 && m_channels != 2) return -1;
    if (m_channels == 1 && !Lame().encodeBuffer) return -1;
    const std::size_t width = std::size_t(m_channels);
    int r = 0;
    for (std::size_t i = 0; i < frames;) {
        const std::size_t n = std::min(frames - i, kMaxFramesPerCall);
        const short* p = samples + i * width;
        // LAME is told the buffer's real size: at very low input rates one call's output
        // outgrows any fixed estimate, and LAME then fails instead of writing past the end.
        if (width == 2)
            r = Lame().encodeBufferInterleaved(m_lame, p, int(n), m_encoded.get(), int(kEncodedSize));
        else
            r = Lame().encodeBuffer(m_lame, p, p, int(n), m_encoded.get(), int(kEncodedSize));
        if (r > 0 && !WriteBlocks(m_encoded.get(), std::size_t(r))) return kMp3WriteFailed;
        if (r < 0) return r;
        i += n;
    }
    return r;
}

bool Mp3Encoder::WriteBlocks(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t n = std::min(count, kBlockSize - m_blockFill);
        std::memcpy(m_block.get() + m_blockFill, bytes, n);
        m_blockFill += n;
        bytes += n;
        count -= n;
        if (m_blockFill == kBlockSize) {
            m_blockFill = 0;
            if (FileWrite(m_file, m_block.get(), std::int32_t(kBlockSize), FirstFailure()) == -1) return false;
        }
    }
    return true;
}

bool Mp3Encoder::WriteFinal(const unsigned char* bytes, std::size_t count) {
    if (!WriteBlocks(bytes, count)) return false;
    if (m_blockFill > 0) {
        const auto n = std::int32_t(m_blockFill);
        m_blockFill = 0;
        if (FileWrite(m_file, m_block.get(), n, FirstFailure()) == -1) return false;
    }
    return true;
}

int Mp3Encoder::FinishMp3() {
    if (!m_bound || !m_file) return -1;
    int r = 0;
    if (m_legacy) {
        if (m_lameOpen && Lame().encodeFinish) {
            r = Lame().encodeFinish(m_lame, m_encoded.get(), int(kEncodedSize));
            m_lameOpen = false;
        }
    } else {
        if (!m_lameOpen) return -1;
        r = Lame().encodeFlush(m_lame, m_encoded.get(), int(kEncodedSize));
    }
    if (r < 0) return r;
    // The last partial block goes out even when the flush itself gave no bytes.
    if (!WriteFinal(m_encoded.get(), std::size_t(r))) return kMp3WriteFailed;
    // An older, longer file under this name would leave its tail behind our bytes.
    std::int32_t written = 0;
    std::int32_t end = 0;
    if (FileGetPos(m_file, &written) != kNoErr || FileSetPos(m_file, kFromEnd, 0, FirstFailure()) != kNoErr ||
        FileGetPos(m_file, &end) != kNoErr || end != written)
        return kMp3WriteFailed;
    return r;
}

void Mp3Encoder::CloseMp3() {
    if (m_file) {
        FileClose(m_file, FirstFailure());
        m_file = 0;
    }
    m_blockFill = 0;
    if (m_lameOpen) {
        // The table can only be trusted while bound; an unbound encoder never opened LAME.
        if (m_legacy && Lame().encodeFinish)
            Lame().encodeFinish(m_lame, m_encoded.get(), int(kEncodedSize));
        else
            Lame().close(m_lame);
        m_lameOpen = false;
    }
    m_lame = nullptr;
    m_loader.Unbind(*this);
}

}  // namespace kv
