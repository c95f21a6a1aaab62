/*
 * Replaces the tags of a finished audio file through TagLib and, for MP3, patches the ReplayGain
 * fields of the LAME info frame by hand. WriteFileTags cleans the texts once into CleanTags, opens
 * the container's TagLib file over a duplicate descriptor, and has FillId3, FillXiph or FillInfo
 * clear the old values and put in the new ones before the save. PutLameReplayGain uses positioned
 * reads and writes on the caller's descriptor, so the file offset, which the duplicate shares,
 * does not matter to it. It runs after the save, since a tag of another size moves the audio
 * frames.
 */
#include "audio/tag_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "audio/mp3_options.h"

namespace kv {

namespace {

// The encoding has to be named: TagLib takes a std::string as Latin-1 by default and would turn
// each byte of a multi-byte character into a character of its own.
TagLib::String Text(const std::string& utf8) { return TagLib::String(utf8, TagLib::String::UTF8); }

bool IsAsciiText(const std::string& s) {
    // The cast below matters where char is signed: the byte 0xC3 would be -61 there and pass as
    // ASCII.
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ID3v2.3 (what id3lib and older players read) has Latin-1 and UTF-16 only.
TagLib::String::Type Id3Encoding(const std::string& s) {
    // ASCII bytes mean the same in Latin-1. Any other text goes out as UTF-16, even one Latin-1
    // could hold, such as "é" (0xC3 0xA9 in UTF-8).
    return IsAsciiText(s) ? TagLib::String::Latin1 : TagLib::String::UTF16;
}

// The tags as cleaned text, the artist named from the copyright notice when no artist is given.
struct CleanTags {
    // An empty text means that its tag is left out: SetId3 and the add helpers of FillXiph and
    // FillInfo skip it.
    std::string title, artist, copyright, software;
    std::optional<MeasuredLoudness> loudness;

    explicit CleanTags(const AudioTags& t)
        : title(CleanTagText(t.title)), artist(CleanTagText(t.artist)), copyright(CleanTagText(t.copyright)),
          software(CleanTagText(t.software)), loudness(t.loudness) {}
};

void SetId3(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text) {
    if (text.empty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), Id3Encoding(text));
    frame->setText(Text(text));
    // The tag owns the frame from here on and deletes it.
    tag.addFrame(frame);
}

void SetId3User(TagLib::ID3v2::Tag& tag, const char* description, const std::string& text) {
    tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(description, TagLib::StringList(Text(text)),
                                                                 TagLib::String::Latin1));
}

void FillId3(TagLib::ID3v2::Tag& tag, const CleanTags& t) {
    // The ids are copied first because removeFrames changes the tag whose map would otherwise be
    // walked at the same time.
    std::vector<TagLib::ByteVector> ids;
    for (const auto& entry : tag.frameListMap()) ids.push_back(entry.first);
    for (const TagLib::ByteVector& id : ids) tag.removeFrames(id);
    SetId3(tag, "TIT2", t.title);
    SetId3(tag, "TPE1", t.artist);
    SetId3(tag, "TCOP", t.copyright);
    SetId3(tag, "TSSE", t.software);
    if (t.loudness) {
        SetId3User(tag, "REPLAYGAIN_TRACK_GAIN", ReplayGainText(ReplayGainDb(*t.loudness)));
        SetId3User(tag, "REPLAYGAIN_TRACK_PEAK", ReplayGainPeakText(t.loudness->peak));
    }
}

void FillXiph(TagLib::Ogg::XiphComment& xiph, const CleanTags& t, bool opus) {
    // With every field gone first, addField can be told not to replace (false) and still leaves
    // one value for each key.
    xiph.removeAllFields();
    const auto add = [&xiph](const char* key, const std::string& value) {
        if (!value.empty()) xiph.addField(key, Text(value), false);
    };
    add("TITLE", t.title);
    add("ARTIST", t.artist);
    add("COPYRIGHT", t.copyright);
    add("ENCODER", t.software);
    if (!t.loudness) return;
    // Opus players apply R128 gains; ReplayGain fields are not for Opus.
    if (opus) {
        add("R128_TRACK_GAIN", std::to_string(OpusR128Gain(*t.loudness)));
    } else {
        add("REPLAYGAIN_TRACK_GAIN", ReplayGainText(ReplayGainDb(*t.loudness)));
        add("REPLAYGAIN_TRACK_PEAK", ReplayGainPeakText(t.loudness->peak));
    }
}

// RIFF INFO text as UTF-8, as libsndfile and most readers take it (TagLib's own is Latin-1).
class Utf8InfoText final : public TagLib::RIFF::Info::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        return TagLib::String(data, TagLib::String::UTF8);
    }
    TagLib::ByteVector render(const TagLib::String& s) const override { return s.data(TagLib::String::UTF8); }
};

void FillInfo(TagLib::RIFF::Info::Tag& info, const CleanTags& t) {
    // TagLib keeps one string handler for the whole process and only its address, so the object is
    // static and is set once, even with several threads writing tags. On the first call the old
    // fields were already parsed by the handler before it, which does no harm as they are removed
    // below.
    static const Utf8InfoText utf8;
    static std::once_flag set;
    std::call_once(set, [] { TagLib::RIFF::Info::Tag::setStringHandler(&utf8); });
    // A copy, since removeField changes the tag's own map during the loop.
    const TagLib::RIFF::Info::FieldListMap old = info.fieldListMap();
    for (const auto& field : old) info.removeField(field.first);
    const auto add = [&info](const char* id, const std::string& value) {
        if (!value.empty()) info.setFieldText(id, Text(value));
    };
    add("INAM", t.title);
    add("IART", t.artist);
    add("ICOP", t.copyright);
    add("ISFT", t.software);
}

AudioFileResult Unsaved(const char* what) {
    return AudioFileResult::Failure(AudioFileError::Encoder, std::string("the tags could not be written into the ") + what);
}

// Reads exactly n bytes or fails. pread may return fewer than asked, so the loop goes on from
// where it stopped; an interrupted call is repeated, and the end of the file (0) counts as
// failure, so a file too short for an info frame is refused.
bool ReadAt(int fd, std::uint8_t* p, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, p + done, n - done, at + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += std::size_t(got);
    }
    return true;
}

bool WriteAt(int fd, const std::uint8_t* p, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, p + done, n - done, at + off_t(done));
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes is a failure too, otherwise the loop could go round without end.
        if (put <= 0) return false;
        done += std::size_t(put);
    }
    return true;
}

// CRC-16 as the LAME tag keeps it (polynomial 0x8005, reflected, from 0).
std::uint16_t LameCrc(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // Reflected means lowest bit first: the bit shifted out decides whether the polynomial is
        // applied. A single byte 0x01 gives 0xA001 after the first step and 0xC0C1 after all
        // eight.
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

constexpr std::size_t kLameTagCrcAt = 190;  // in the info frame: the CRC of the bytes before it

}  // namespace

bool PutLameReplayGain(int fd, const MeasuredLoudness& loudness) {
    // Ten bytes are the size of an ID3v2 header, which may stand before the first audio frame.
    std::uint8_t head[10];
    if (!ReadAt(fd, head, sizeof head, 0)) return false;
    const std::optional<std::uint64_t> first = FirstFrameOffset(std::span<const unsigned char>(head, sizeof head));
    if (!first) return false;
    // Everything up to and including the two checksum bytes at 190 and 191, as one block that is
    // changed in memory and written back whole.
    std::uint8_t frame[kLameTagCrcAt + 2];
    if (!ReadAt(fd, frame, sizeof frame, off_t(*first))) return false;
    // The Xing or Info header follows the side information, whose size depends on the version
    // and channels; it is looked for instead.
    std::size_t xing = 0;
    // The search starts behind the 4-byte frame header, so 0 is free to mean "not found". In
    // MPEG-1 stereo the side information takes 32 bytes and the header is found at 36.
    for (std::size_t at = 4; at + 8 <= 48 && !xing; ++at)
        if (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0) xing = at;
    if (!xing) return false;
    const std::uint32_t flags = (std::uint32_t(frame[xing + 4]) << 24) | (std::uint32_t(frame[xing + 5]) << 16) |
                                (std::uint32_t(frame[xing + 6]) << 8) | frame[xing + 7];
    // Each flag bit announces an optional field before the LAME part: frame count, byte count,
    // seek table and quality. With all four set and the header at 36, the LAME part starts at 36 +
    // 8 + 4 + 4 + 100 + 4 = 156.
    std::size_t lame = xing + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                       ((flags & 8) ? 4 : 0);
    // The 19 bytes reach past the gain fields, so what is changed below lies within the frame
    // buffer and before the checksum.
    if (lame + 19 > kLameTagCrcAt || std::memcmp(frame + lame, "LAME", 4) != 0) return false;
    // Peak: 9.23 fixed point. Radio (track) gain: name 1, set automatically (3), sign, 0.1 dB.
    const auto peak = std::uint32_t(std::clamp(loudness.peak, 0.0, 255.0) * double(1u << 23) + 0.5);
    // Stored big-endian: a peak of 1.0 is 8388608, the bytes 00 80 00 00. The clamp to 255 keeps
    // the product within 32 bits.
    for (int b = 0; b < 4; ++b) frame[lame + 11 + b] = std::uint8_t(peak >> (24 - 8 * b));
    const double db = ReplayGainDb(loudness);
    // The size has nine bits, so it stops at 511 (51.1 dB) rather than run into the sign bit above
    // it.
    const auto tenths = std::uint16_t(std::min(511.0, std::round(std::fabs(db) * 10.0)));
    // A gain of -6.5 dB gives 0x2000 | 0x0C00 | 0x0200 | 65 = 0x2E41.
    const std::uint16_t radio = std::uint16_t((1u << 13) | (3u << 10) | (db < 0 ? 1u << 9 : 0u) | tenths);
    frame[lame + 15] = std::uint8_t(radio >> 8);
    frame[lame + 16] = std::uint8_t(radio);
    // Has to follow the changes above, because the peak and gain bytes are among those it covers.
    const std::uint16_t crc = LameCrc(frame, kLameTagCrcAt);
    frame[kLameTagCrcAt] = std::uint8_t(crc >> 8);
    frame[kLameTagCrcAt + 1] = std::uint8_t(crc);
    return WriteAt(fd, frame, sizeof frame, off_t(*first));
}

AudioFileResult WriteFileTags(int fd, TagContainer container, const AudioTags& tags) {
    // TagLib closes what it is given: it gets its own descriptor of the same file.
    const int own = ::dup(fd);
    if (own < 0) return AudioFileResult::FromErrno(errno);
    // TagLib's stream starts where the descriptor stands and misreads the file from anywhere
    // but its start; the writers here use positions of their own, so the offset is free.
    if (::lseek(own, 0, SEEK_SET) != 0) {
        // Saved first, since close may set errno itself.
        const int err = errno;
        ::close(own);
        return AudioFileResult::FromErrno(err);
    }
    TagLib::FileStream stream(own);
    if (!stream.isOpen() || stream.readOnly()) {
        // A stream that did not open has not taken over the descriptor, so it is closed here; one
        // that is open but read-only closes it in its destructor.
        if (!stream.isOpen()) ::close(own);
        return AudioFileResult::Failure(AudioFileError::Encoder, "the file cannot be opened for its tags");
    }
    const CleanTags t(tags);
    switch (container) {
    case TagContainer::Wav: {
        // The file objects do not own the stream, so it is declared outside the switch and
        // outlives them. The false here and below skips reading the audio properties, which
        // tagging does not need.
        TagLib::RIFF::WAV::File file(&stream, false);
        if (!file.isValid()) return {};  // RF64: its INFO list stays
        FillId3(*file.ID3v2Tag(), t);
        FillInfo(*file.InfoTag(), t);
        if (!file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v3))
            return Unsaved("WAV file");
        return {};
    }
    case TagContainer::Aiff: {
        TagLib::RIFF::AIFF::File file(&stream, false);
        if (!file.isValid()) return Unsaved("AIFF file");
        FillId3(*file.tag(), t);
        if (!file.save(TagLib::ID3v2::v3)) return Unsaved("AIFF file");
        return {};
    }
    case TagContainer::Mp3: {
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isValid()) return Unsaved("MP3 file");
        // The true makes TagLib create the tag when the file has none, so the reference is valid;
        // xiphComment(true) does the same for FLAC.
        FillId3(*file.ID3v2Tag(true), t);
        if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3,
                       TagLib::File::DoNotDuplicate))
            return Unsaved("MP3 file");
        // The info frame's own ReplayGain, for players that read no ID3 (a file without the
        // frame has none to fill).
        if (t.loudness) (void)PutLameReplayGain(fd, *t.loudness);
        return {};
    }
    case TagContainer::Flac: {
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isValid()) return Unsaved("FLAC file");
        FillXiph(*file.xiphComment(true), t, false);
        if (!file.save()) return Unsaved("FLAC file");
        return {};
    }
    case TagContainer::OggVorbis: {
        TagLib::Ogg::Vorbis::File file(&stream, false);
        // No comment block can be asked for here, so a missing tag is tested before it is used.
        if (!file.isValid() || !file.tag()) return Unsaved("Ogg Vorbis file");
        FillXiph(*file.tag(), t, false);
        if (!file.save()) return Unsaved("Ogg Vorbis file");
        return {};
    }
    case TagContainer::Opus: {
        TagLib::Ogg::Opus::File file(&stream, false);
        if (!file.isValid() || !file.tag()) return Unsaved("Opus file");
        FillXiph(*file.tag(), t, true);
        if (!file.save()) return Unsaved("Opus file");
        return {};
    }
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return {};
}

}  // namespace kv
