#include "audio/aiff_reader.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace kv {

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

namespace {

// Where the chunk walk stands: the form type, the chunks met so far and the next position.
struct ChunkWalk {
    FourCharCode formType = 0;
    std::uint32_t seen = 0;  // bit i: kOnceOnly[i] has been met
    // Wide enough that a huge chunk size cannot wrap the position back onto an earlier chunk.
    std::uint64_t pos = 0;
    bool recorded = false;  // COMM was understood
};

// A chunk other than CHAN must be one of the known ones, and those come at most once.
bool MayFollow(ChunkWalk& walk, FourCharCode id) {
    const int once = OnceOnlyIndex(id);
    if (once < 0) return id == kChan;
    if (walk.seen & (1u << once)) return false;
    walk.seen |= 1u << once;
    return true;
}

}  // namespace

bool AiffReader::ReadWindow(std::uint64_t pos, std::uint8_t* window, std::int32_t* got) {
    if (pos > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return false;
    if (FileSetPos(m_file, kFromStart, std::int32_t(pos)) != kNoErr) return false;
    *got = FileRead(m_file, window, kWindowSize, 0);
    if (*got == kWindowSize) return true;
    // Near the end of the file the window comes up short: use what is there.
    std::int32_t now = 0;
    if (FileGetPos(m_file, &now) != kNoErr) return false;
    *got = std::int32_t(std::int64_t(std::uint32_t(now)) - std::int64_t(pos));
    return *got >= 8;
}

bool AiffReader::ReadComm(const std::uint8_t* w, FourCharCode formType, AiffFormat* format) {
    const double rate = std::trunc(DoubleFromExtended(w + 16));
    // A rate that no 32-bit number holds (infinite, huge) cannot be described.
    if (!(rate >= double(std::numeric_limits<std::int32_t>::min()) &&
          rate <= double(std::numeric_limits<std::int32_t>::max())))
        return false;
    format->sampleRate = std::int32_t(rate);
    format->channels = Be16s(w + 8);
    format->sampleSize = Be16s(w + 14);
    if (formType == kAifc) {
        if (Be32(w + 26) != kSowt) return false;
        m_swapPairs = true;
        format->formType = kAifc;
        format->compressionType = kSowt;
        return true;
    }
    format->formType = formType;
    format->compressionType = kNone;
    if (format->sampleSize == 16)
        m_eightBit = false;
    else if (format->sampleSize == 8)
        m_eightBit = true;
    else
        return false;
    return format->channels <= 2;
}

bool AiffReader::ReadSsnd(const std::uint8_t* w, std::uint64_t pos, std::uint32_t size) {
    const std::uint32_t offset = Be32(w + 8);
    // The sample area cannot start beyond the end of its own chunk.
    if (std::uint64_t(size) < 8 + std::uint64_t(offset)) return false;
    const std::uint64_t dataOffset = pos + 16 + offset;
    if (dataOffset > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return false;
    m_dataOffset = std::uint32_t(dataOffset);
    m_dataSize = size - 8 - offset;
    return true;
}

bool AiffReader::WalkChunks(AiffFormat* format) {
    ChunkWalk walk;
    std::array<std::uint8_t, kWindowSize> w{};
    for (;;) {
        std::int32_t got = 0;
        if (!ReadWindow(walk.pos, w.data(), &got)) return false;
        const FourCharCode id = Be32(w.data());
        const std::uint32_t size = Be32(w.data() + 4);
        if (got < NeededBytes(id, walk.formType)) return false;
        const std::uint64_t next = walk.pos + 8 + size + (size & 1);
        if (!MayFollow(walk, id)) return false;

        if (id == kForm) {
            walk.formType = Be32(w.data() + 8);
            walk.pos += 12;
        } else if (id == kComm) {
            if (!ReadComm(w.data(), walk.formType, format)) return false;
            walk.recorded = true;
            walk.pos = next;
        } else if (id == kSsnd) {
            if (!ReadSsnd(w.data(), walk.pos, size)) return false;
            walk.pos = next;
        } else {
            walk.pos = next;
        }

        // Only a file that starts with "FORM" is an AIFF file.
        if (!(walk.seen & 1u)) return false;
        if ((walk.seen & 2u) && (walk.seen & 4u)) return walk.recorded;
    }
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
    if (!WalkChunks(&format) || m_dataSize == 0) return Reject();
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

}  // namespace kv
