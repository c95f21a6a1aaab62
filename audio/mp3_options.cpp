/*
 * Prepares an open LAME handle for an MP3 file and completes the file's info frame afterwards.
 * ApplyMp3Settings and ApplyMp3Tags belong before LAME's parameters are initialised, because LAME
 * takes them up there. WriteLameInfoFrame belongs after the flush, once the encoded bytes are in
 * the file, because only then are the totals known. It finds the place by skipping the ID3 tag and
 * checking the frame header behind it. LAME functions come from a table in which some may be
 * absent, so they are tested before use; nothing is kept here between calls.
 */
#include "audio/mp3_options.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace kv {

namespace {

// LAME's vbr_mode values.
constexpr int kVbrOff = 0;
constexpr int kVbrMtrh = 4;  // vbr_default, what lame -V uses
// The length of an ID3v2 header, and also of the optional footer.
constexpr std::size_t kId3HeaderBytes = 10;
// The info frame is one MP3 frame: at most 1441 bytes (320 kbit/s at 32 kHz, padded).
constexpr std::size_t kMaxFrameBytes = 2048;

bool IsAscii(const std::string& s) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return std::uint8_t(c) < 0x80; });
}

// LAME takes UTF-16 text with a byte order mark in front and a zero at the end.
std::vector<unsigned short> LameUtf16(const std::string& utf8) {
    // The mark is stored in host order like the text, which tells LAME the byte order. "A" becomes
    // FEFF 0041 0000.
    std::vector<unsigned short> text{0xFEFF};
    for (const char16_t c : Utf16FromUtf8(utf8)) text.push_back(c);
    text.push_back(0);
    return text;
}

// Length in bytes of the Layer III frame whose header starts at h, or 0 when there is none.
std::size_t FrameLength(const unsigned char* h) {
    // Reads three bytes, which the caller must have. A header starts with eleven set bits.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 1: Layer III
    const int rateIndex = h[2] >> 4;
    const int srIndex = (h[2] >> 2) & 3;
    // Rate index 0 is free format, whose length the header does not give; the other values are
    // reserved or invalid. Refusing 15 and 3 also keeps the table lookups below in bounds.
    if (version == 1 || layer != 1 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) return 0;
    static constexpr int kMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int kMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? kMpeg1[rateIndex] : kMpeg2[rateIndex];
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
    const int rate = kRates[srIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (h[2] >> 1) & 1;
    // The division rounds down and the padding bit adds one byte. FF FB 90 is MPEG-1 at 128 kbit/s
    // and 44100 Hz: 144000 * 128 / 44100 gives 417, and with 92 as the third byte 418.
    return std::size_t((mpeg1 ? 144000 : 72000) * kbps / rate + padding);
}

// Reads exactly n bytes or fails, with errno set, and leaves the descriptor's position alone.
bool ReadAt(int fd, unsigned char* to, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, at);
        if (got < 0 && errno == EINTR) continue;
        // The end of the file sets no errno, so one is supplied for the caller to report.
        if (got == 0) errno = EIO;
        if (got <= 0) return false;
        to += got;
        n -= std::size_t(got);
        at += got;
    }
    return true;
}

}  // namespace

bool Mp3SettingsValid(const Mp3Settings& s) {
    // Only the field of the selected mode is checked; the other may hold anything.
    if (s.mode == Mp3Mode::Vbr) return s.vbrQuality >= 0 && s.vbrQuality <= 9;
    return std::find(kMp3CbrRates.begin(), kMp3CbrRates.end(), s.cbrKbps) != kMp3CbrRates.end();
}

unsigned Mp3OutputRate(unsigned inRate) {
    static constexpr unsigned kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (const unsigned r : kMpegRates)
        if (inRate == r) return r;
    // Twice a top rate is halved: 88200 gives 44100 and 96000 gives 48000. Others, such as 64000
    // or 192000, give 0, which ApplyMp3Settings refuses.
    for (const unsigned r : {44100u, 48000u})
        if (inRate == 2 * r) return r;
    return 0;
}

// Every refusal comes before the first setter, so a failure leaves the handle as it was.
AudioFileResult ApplyMp3Settings(LameHandle lame, const LameFunctions& x, const Mp3Settings& s, unsigned inRate) {
    if (!lame) return AudioFileResult::Failure(AudioFileError::NotOpen);
    if (!Mp3SettingsValid(s)) return AudioFileResult::Failure(AudioFileError::Unsupported, "MP3 mode");
    const unsigned outRate = Mp3OutputRate(inRate);
    if (outRate == 0) return AudioFileResult::Failure(AudioFileError::Unsupported, "sample rate");
    if (s.mode == Mp3Mode::Vbr) {
        if (!x.CanVbr()) return AudioFileResult::Failure(AudioFileError::Unsupported, "variable bit rate");
        x.setOutSampleRate(lame, int(outRate));
        x.setVbr(lame, kVbrMtrh);
        // The call taking a fractional quality is preferred; a library without it gets the whole
        // number.
        if (x.setVbrQuality) x.setVbrQuality(lame, float(s.vbrQuality));
        else x.setVbrQ(lame, s.vbrQuality);
    } else {
        if (!x.CanCbr()) return AudioFileResult::Failure(AudioFileError::Unsupported, "constant bit rate");
        x.setOutSampleRate(lame, int(outRate));
        x.setVbr(lame, kVbrOff);
        x.setBitRate(lame, s.cbrKbps);
    }
    // The info frame is what gives players the length, and the exact one for gapless play.
    if (x.setWriteVbrTag) x.setWriteVbrTag(lame, 1);
    return {};
}

AudioFileResult ApplyMp3Tags(LameHandle lame, const LameFunctions& x, const AudioTags& tags) {
    if (!lame) return AudioFileResult::Failure(AudioFileError::NotOpen);
    if (!x.CanTag()) return AudioFileResult::Failure(AudioFileError::Unsupported, "ID3 tags");
    const std::string title = CleanTagText(tags.title);
    const std::string software = CleanTagText(tags.software);
    // Clears tag data set on this handle before, so a repeated call replaces the tag.
    x.id3Init(lame);
    if (x.id3AddV2) x.id3AddV2(lame);
    // Keeps LAME from also writing an ID3v1 tag at the end of the file.
    x.id3V2Only(lame);
    // Plain ASCII goes the Latin-1 way, which every LAME has; other text needs its UTF-16 form.
    const bool ascii = IsAscii(title) && IsAscii(software);
    // Results are combined with OR, so the second field is still tried after the first fails.
    // LAME's plain title call returns nothing, so it cannot add to this.
    int failed = 0;
    // ASCII text also takes the UTF-16 branch when one of the plain functions is missing.
    if (ascii && x.id3SetTitle && x.id3SetFieldValue) {
        if (!title.empty()) x.id3SetTitle(lame, title.c_str());
        if (!software.empty()) failed |= x.id3SetFieldValue(lame, ("TSSE=" + software).c_str());
    } else if (x.id3SetTextUtf16) {
        if (!title.empty()) failed |= x.id3SetTextUtf16(lame, "TIT2", LameUtf16(title).data());
        if (!software.empty()) failed |= x.id3SetTextUtf16(lame, "TSSE", LameUtf16(software).data());
    } else {
        return AudioFileResult::Failure(AudioFileError::Unsupported, "tag text beyond ASCII");
    }
    if (failed) return AudioFileResult::Failure(AudioFileError::Encoder, "the ID3 tag");
    return {};
}

// Nothing means too few bytes to tell; 0 means there is no tag and the audio starts at once.
std::optional<std::uint64_t> FirstFrameOffset(std::span<const unsigned char> head) {
    if (head.size() < kId3HeaderBytes) return std::nullopt;
    if (head[0] != 'I' || head[1] != 'D' || head[2] != '3') return 0;
    std::uint64_t size = 0;
    // The size is stored in four bytes of seven bits each, highest first, and leaves out the
    // header: 00 00 02 01 is 2 * 128 + 1 = 257, so the first frame is at 267, or 277 with a
    // footer.
    for (int i = 6; i < 10; ++i) size = (size << 7) | (head[std::size_t(i)] & 0x7F);
    const bool footer = (head[5] & 0x10) != 0;
    return kId3HeaderBytes + size + (footer ? kId3HeaderBytes : 0);
}

std::vector<unsigned char> LameInfoFrame(LameHandle lame, const LameFunctions& x) {
    if (!lame || !x.getLametagFrame) return {};
    std::vector<unsigned char> frame(kMaxFrameBytes);
    const std::size_t n = x.getLametagFrame(lame, frame.data(), frame.size());
    // LAME returns the size it needs when the buffer is too small, without filling it; such a
    // result becomes an empty frame.
    frame.resize(n <= frame.size() ? n : 0);
    return frame;
}

// The descriptor must be open for reading and writing. Since the frame found must have exactly the
// new frame's length, the write replaces that one frame and reaches no audio behind it.
AudioFileResult WriteLameInfoFrame(LameHandle lame, const LameFunctions& x, int fd) {
    if (!x.CanWriteInfoFrame()) return AudioFileResult::Failure(AudioFileError::Unsupported, "the LAME info frame");
    const std::vector<unsigned char> frame = LameInfoFrame(lame, x);
    if (frame.size() < 4) return AudioFileResult::Failure(AudioFileError::Encoder, "no LAME info frame");
    unsigned char head[kId3HeaderBytes];
    if (!ReadAt(fd, head, sizeof head, 0)) return AudioFileResult::FromErrno(errno ? errno : EIO);
    const std::optional<std::uint64_t> at = FirstFrameOffset(head);
    unsigned char header[4];
    if (!at || !ReadAt(fd, header, sizeof header, off_t(*at))) return AudioFileResult::FromErrno(errno ? errno : EIO);
    // LAME kept a frame of the info frame's own size there; anything else is not that place.
    if (FrameLength(header) != frame.size())
        return AudioFileResult::Failure(AudioFileError::Encoder, "no room kept for the LAME info frame");
    std::size_t done = 0;
    while (done < frame.size()) {
        // A write may take only part of the frame, so the loop goes on from at + done; pwrite
        // leaves the descriptor's position unchanged.
        const ssize_t n = ::pwrite(fd, frame.data() + done, frame.size() - done, off_t(*at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AudioFileResult::FromErrno(n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    return {};
}

}  // namespace kv
