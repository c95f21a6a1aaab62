#include "audio/aiff_reader.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr std::uint32_t kOpenRead = 0x204;
constexpr std::int32_t kWindowSize = 128;
constexpr std::int16_t kRejected = -1;

constexpr FourCharCode kForm = MakeFourCC("FORM");
constexpr FourCharCode kComm = MakeFourCC("COMM");
constexpr FourCharCode kSsnd = MakeFourCC("SSND");
constexpr FourCharCode kChan = MakeFourCC("CHAN");
constexpr FourCharCode kAifc = MakeFourCC("AIFC");
constexpr FourCharCode kSowt = MakeFourCC("sowt");
constexpr FourCharCode kNone = MakeFourCC("NONE");

// Chunks that may appear at most once. The first three are understood, the rest skipped.
constexpr std::array<FourCharCode, 14> kOnceOnly = {
    kForm,
    kComm,
    kSsnd,
    MakeFourCC("FVER"),
    MakeFourCC("MARK"),
    MakeFourCC("INST"),
    MakeFourCC("MIDI"),
    MakeFourCC("AESD"),
    MakeFourCC("APPL"),
    MakeFourCC("COMT"),
    MakeFourCC("NAME"),
    MakeFourCC("AUTH"),
    MakeFourCC("(c) "),
    MakeFourCC("ANNO"),
};

int OnceOnlyIndex(FourCharCode id) {
    for (std::size_t i = 0; i < kOnceOnly.size(); ++i)
        if (kOnceOnly[i] == id) return int(i);
    return -1;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::int16_t Be16s(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}

// Bytes of the header window each chunk needs: identifier and size, plus the fields read.
std::int32_t NeededBytes(FourCharCode id, FourCharCode formType) {
    if (id == kForm) return 12;
    if (id == kComm) return formType == kAifc ? 30 : 26;
    if (id == kSsnd) return 16;
    return 8;
}

}  // namespace

double DoubleFromExtended(const std::uint8_t* bytes) {
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    const std::uint32_t hi = Be32(bytes + 2);
    const std::uint32_t lo = Be32(bytes + 6);
    double value;
    if (exponent == 0 && hi == 0 && lo == 0) {
        value = 0.0;
    } else if (exponent == 0x7FFF) {
        value = std::numeric_limits<double>::infinity();
    } else {
        value = std::ldexp(double(hi), exponent - 16414) + std::ldexp(double(lo), exponent - 16446);
    }
    return negative ? -value : value;
}

AiffReader::~AiffReader() { Close(); }

void AiffReader::Close() {
    m_format.reset();
    if (m_file) {
        FileClose(m_file);
        m_file = 0;
    }
}

Status AiffReader::Reject() {
    Close();
    return kRejected;
}

Status AiffReader::Open(const FileRef& file) {
    Close();
    m_dataOffset = 0;
    m_dataSize = 0;
    m_frameCount = 0;
    m_swapPairs = false;
    m_eightBit = false;

    FileHandle h = 0;
    if (const Status st = FileOpen(file, kOpenRead, &h); st != kNoErr) return st;
    m_file = h;

    AiffFormat format;
    bool recorded = false;
    FourCharCode formType = 0;
    std::uint32_t seen = 0;  // bit i: kOnceOnly[i] has been met
    // Wide enough that a huge chunk size cannot wrap the position back onto an earlier chunk.
    std::uint64_t pos = 0;
    std::array<std::uint8_t, kWindowSize> w{};

    for (;;) {
        if (pos > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return Reject();
        if (FileSetPos(m_file, kFromStart, std::int32_t(pos)) != kNoErr) return Reject();
        std::int32_t got = FileRead(m_file, w.data(), kWindowSize, 0);
        if (got != kWindowSize) {
            // Near the end of the file the window comes up short: use what is there.
            std::int32_t now = 0;
            if (FileGetPos(m_file, &now) != kNoErr) return Reject();
            got = std::int32_t(std::int64_t(std::uint32_t(now)) - std::int64_t(pos));
            if (got < 8) return Reject();
        }
        const FourCharCode id = Be32(w.data());
        const std::uint32_t size = Be32(w.data() + 4);
        if (got < NeededBytes(id, formType)) return Reject();
        const std::uint64_t next = pos + 8 + size + (size & 1);

        const int once = OnceOnlyIndex(id);
        if (once >= 0) {
            if (seen & (1u << once)) return Reject();
            seen |= 1u << once;
        } else if (id != kChan) {
            return Reject();
        }

        if (id == kForm) {
            formType = Be32(w.data() + 8);
            pos += 12;
        } else if (id == kComm) {
            pos = next;
            const double rate = std::trunc(DoubleFromExtended(w.data() + 16));
            // A rate that no 32-bit number holds (infinite, huge) cannot be described.
            if (!(rate >= double(std::numeric_limits<std::int32_t>::min()) &&
                  rate <= double(std::numeric_limits<std::int32_t>::max())))
                return Reject();
            format.sampleRate = std::int32_t(rate);
            format.channels = Be16s(w.data() + 8);
            format.sampleSize = Be16s(w.data() + 14);
            if (formType == kAifc) {
                if (Be32(w.data() + 26) != kSowt) return Reject();
                m_swapPairs = true;
                format.formType = kAifc;
                format.compressionType = kSowt;
            } else {
                format.formType = formType;
                format.compressionType = kNone;
                if (format.sampleSize == 16)
                    m_eightBit = false;
                else if (format.sampleSize == 8)
                    m_eightBit = true;
                else
                    return Reject();
                if (format.channels > 2) return Reject();
            }
            recorded = true;
        } else if (id == kSsnd) {
            const std::uint32_t offset = Be32(w.data() + 8);
            // The sample area cannot start beyond the end of its own chunk.
            if (std::uint64_t(size) < 8 + std::uint64_t(offset)) return Reject();
            const std::uint64_t dataOffset = pos + 16 + offset;
            if (dataOffset > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return Reject();
            m_dataOffset = std::uint32_t(dataOffset);
            m_dataSize = size - 8 - offset;
            pos = next;
        } else {
            pos = next;
        }

        // Only a file that starts with "FORM" is an AIFF file.
        if (!(seen & 1u)) return Reject();
        if ((seen & 2u) && (seen & 4u)) break;
    }

    if (!recorded || m_dataSize == 0) return Reject();
    const int bytesPerFrame = (format.sampleSize / 8) * format.channels;
    if (bytesPerFrame < 1) return Reject();
    m_frameCount = m_dataSize / std::uint32_t(bytesPerFrame);
    if (FileSetPos(m_file, kFromStart, std::int32_t(m_dataOffset)) != kNoErr) return Reject();
    m_format = std::make_unique<AiffFormat>(format);
    return kNoErr;
}

std::int32_t AiffReader::ReadSamples(void* buffer, std::int32_t n) {
    if (!m_file || n < 0 || (!buffer && n > 0)) return -1;
    if (n == 0) return 0;
    std::int32_t before = 0;
    if (FileGetPos(m_file, &before) != kNoErr) return -1;
    std::int32_t got = FileRead(m_file, buffer, n, 0);
    if (got != n) {
        // Short at the end of the file: count what arrived, so that nothing stale is handed on.
        std::int32_t after = 0;
        if (FileGetPos(m_file, &after) != kNoErr) return -1;
        const std::int64_t moved = std::int64_t(std::uint32_t(after)) - std::int64_t(std::uint32_t(before));
        got = moved >= 0 && moved <= n ? std::int32_t(moved) : 0;
    }
    auto* p = static_cast<std::uint8_t*>(buffer);
    if (m_swapPairs)
        for (std::int32_t i = 0; i + 1 < got; i += 2) std::swap(p[i], p[i + 1]);
    if (m_eightBit)
        for (std::int32_t i = 0; i < got; ++i) p[i] ^= 0x80;
    return got;
}
