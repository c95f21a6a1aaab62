// Tag text: the song's title and the cleaning of text from files into valid UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_tags.h"
#include "audio_fixtures.h"

using namespace kv;

namespace {

// The expected text is a literal, so it has to change together with what SoftwareTag returns.
TEST(AudioTags, SoftwareIsTheProgramAndItsVersion) { EXPECT_EQ(SoftwareTag(), "Korvanto 1.0.2"); }

// Valid UTF-8 is kept, while text that is not valid is read as Windows-1252, one character for
// each byte. F4 90 80 80 therefore becomes U+00F4, U+FFFD for the undefined 0x90, and two euro
// signs. Control characters turn into spaces before the ends are trimmed, which is why the DEL
// after "three" leaves nothing behind.
TEST(AudioTags, CleanTagText) {
    struct Case {
        const char* why;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text stays", "Moonlight Sonata", "Moonlight Sonata"},
        {"UTF-8 stays", "\xC3\x89tude \xE2\x84\x96 3 \xF0\x9F\x8E\xB9", "\xC3\x89tude \xE2\x84\x96 3 \xF0\x9F\x8E\xB9"},
        {"Latin-1 byte", "Caf\xE9", "Caf\xC3\xA9"},
        {"Windows-1252 quotes and euro", "\x93Hi\x94 \x80", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC"},
        {"a byte 1252 leaves undefined", "a\x81z", "a\xEF\xBF\xBDz"},
        {"overlong slash is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"a surrogate is not UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"past U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", "\xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC"},
        {"a cut-off character", "ab\xE2\x84", "ab\xC3\xA2\xE2\x80\x9E"},
        {"control characters become spaces", "one\ttwo\nthree\x7F", "one two three"},
        {"spaces at the ends go", "  \t middle \r\n", "middle"},
        {"a NUL inside", std::string("be\0fore", 7), "be fore"},
        {"nothing", "", ""},
        {"only spaces", " \n\t ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanTagText(c.in), c.out) << c.why;
}

TEST(AudioTags, LongTextIsCutAtACharacterBoundary) {
    std::string in;
    for (int i = 0; i < 200; ++i) in += "\xC3\xA9";  // 400 bytes of two-byte characters
    // The limit counts bytes. 125 characters take 250, and the next would need bytes 251 and 252,
    // so it is left out whole.
    const std::string out = CleanTagText(in, 251);
    EXPECT_EQ(out.size(), 250u);
    // A lone first byte at the end would make the text invalid UTF-8, and a second cleaning would
    // then change it.
    EXPECT_EQ(CleanTagText(out), out) << "the cut left a broken character";
    EXPECT_EQ(CleanTagText(std::string(1000, 'x')).size(), kMaxTitleBytes);
    // A cut that ends on spaces leaves none behind.
    EXPECT_EQ(CleanTagText("abc    def", 6), "abc");
}

// A sequence name of nothing but spaces counts as missing. Only the last extension is removed, so
// "Song No. 2.kar" keeps its inner dot, and a leading dot does not start an extension. The file
// name is cleaned like any other tag text, as the Latin-1 byte shows.
TEST(AudioTags, TitleIsTheSequenceNameElseTheFileNameWithoutItsExtension) {
    EXPECT_EQ(SongTitle("Prelude in C", "/music/bach/prelude.mid"), "Prelude in C");
    EXPECT_EQ(SongTitle("", "/music/bach/prelude.mid"), "prelude");
    EXPECT_EQ(SongTitle("   ", "/music/Song No. 2.kar"), "Song No. 2");
    EXPECT_EQ(SongTitle("", "/music/.hidden"), ".hidden");
    EXPECT_EQ(SongTitle("", "/music/caf\xE9.mid"), "caf\xC3\xA9");
}

// Titles worth showing: a karaoke title without its marker; names that say nothing of the song
// give way to the file name.
TEST(AudioTags, PlaceholderNamesGiveWayToTheFileName) {
    // Placeholders match as whole names and without regard to case: "track12" gives way, "Track 1
    // of the Night" stays. General MIDI instrument names give way too, as do names without a
    // letter, such as "1234". A bare "@T" is empty once its marker is gone.
    struct Case {
        const char* sequenceName;
        const char* title;
    } cases[] = {
        {"@TTwinkle, Twinkle, Little Star", "Twinkle, Twinkle, Little Star"},
        {"  @T  Yesterday", "Yesterday"},
        {"control track", "tune"},
        {"Control Track", "tune"},
        {"Track 1", "tune"},
        {"track12", "tune"},
        {"untitled", "tune"},
        {"Acoustic Grand Piano", "tune"},
        {"acoustic guitar (nylon)", "tune"},
        {"Gunshot", "tune"},
        {"1234", "tune"},
        {"--- * ---", "tune"},
        {"@T", "tune"},
        {"Track 1 of the Night", "Track 1 of the Night"},
        {"Piano Sonata No. 14", "Piano Sonata No. 14"},
        {"Song for Guy", "Song for Guy"},
        {"\xCE\xA9", "\xCE\xA9"},  // a Greek letter is a title
        {"1999", "tune"},
    };
    for (const Case& c : cases) EXPECT_EQ(SongTitle(c.sequenceName, "/music/tune.kar"), c.title) << c.sequenceName;
}

// The Soft Karaoke title is the first "@T" text of any track; a damaged or hostile file gives
// what can be read, and never a read past its end.
TEST(AudioTags, TheKaraokeTitleIsTheFirstAtTText) {
    // A text event with no delay. Its length is a single byte, and since the top bit of a MIDI
    // length means that more bytes follow, the text must stay under 128 bytes.
    auto text = [](const std::string& s) {
        std::vector<std::uint8_t> e{0x00, 0xFF, 0x01, std::uint8_t(s.size())};
        e.insert(e.end(), s.begin(), s.end());
        return e;
    };
    // Adds the end-of-track event and the chunk header. Only the last of the four length bytes is
    // filled in, so a track must stay under 256 bytes.
    auto track = [](std::vector<std::uint8_t> events) {
        events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<std::uint8_t> t{'M', 'T', 'r', 'k', 0, 0, 0, std::uint8_t(events.size())};
        t.insert(t.end(), events.begin(), events.end());
        return t;
    };
    // The string lengths are given outright because the header contains zero bytes, at which a
    // plain literal would end.
    auto file = [](std::vector<std::vector<std::uint8_t>> tracks) {
        std::string f = std::string("MThd\0\0\0\6\0\1\0", 11) + char(tracks.size()) + std::string("\0\x60", 2);
        for (const auto& t : tracks) f.append(t.begin(), t.end());
        return f;
    };
    std::vector<std::uint8_t> words = text("@KMIDI KARAOKE FILE");
    // The second note has no status byte and reuses 0x90, and the 0xC0 event has one data byte
    // where notes have two. A scan that gets either wrong loses its place before it reaches the
    // title.
    const std::vector<std::uint8_t> notes{0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 0xC0, 5};  // running status
    words.insert(words.end(), notes.begin(), notes.end());
    const std::vector<std::uint8_t> title = text("@TYesterday");
    words.insert(words.end(), title.begin(), title.end());
    // The title stands in the second track, after an "@K" text that must not be taken for it. The
    // third track has an "@T" text as well, which loses because it comes later.
    const std::string kar = file({track(text("Soft Karaoke")), track(words), track(text("@TThe Beatles"))});
    EXPECT_EQ(KaraokeTitle(kar), "Yesterday");
    EXPECT_EQ(KaraokeTitle(file({track(text("plain text"))})), "");
    // Cuts the file at each possible length. A cut within the title may yield its beginning, such
    // as "Yes", but other text or a crash is a failure.
    for (std::size_t cut = 0; cut < kar.size(); ++cut) {
        const std::string part = kar.substr(0, cut);
        const std::string got = KaraokeTitle(part);
        EXPECT_TRUE(got.empty() || std::string("Yesterday").rfind(got, 0) == 0) << cut << ": " << got;
    }
    // SongTitleOf prefers it to the sequence name, and reads the file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kv-karaoke-title.kar";
    {
        // The inner scope closes the stream, so the whole file is written out before SongTitleOf
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << kar;
    }
    EXPECT_EQ(SongTitleOf("Soft Karaoke", path), "Yesterday");
    // A file that cannot be read is no error: the sequence name is used.
    EXPECT_EQ(SongTitleOf("Song Name", "/no/such/file.mid"), "Song Name");
    std::filesystem::remove(path);
}

// Characters past U+FFFF become a surrogate pair. For U+1F3B9, taking away 0x10000 leaves 0xF3B9;
// its upper bits 0x3C give D83C and its lower ten bits 0x3B9 give DFB9. An invalid byte becomes
// U+FFFD and is not read as Windows-1252, as CleanTagText would do.
TEST(AudioTags, Utf16OfUtf8) {
    EXPECT_EQ(Utf16FromUtf8("A\xC3\xA9\xE2\x82\xAC"), (std::u16string{u'A', 0x00E9, 0x20AC}));
    EXPECT_EQ(Utf16FromUtf8("\xF0\x9F\x8E\xB9"), (std::u16string{0xD83C, 0xDFB9}));
    EXPECT_EQ(Utf16FromUtf8("x\xFF"), (std::u16string{u'x', 0xFFFD}));
}

// A Standard MIDI File of format 1 whose chunks are given whole (type and bytes).
std::string Smf(std::initializer_list<std::pair<std::string, std::string>> chunks, int tracks = 2) {
    // The track count is the one passed in, not the number of chunks, so a case can include chunks
    // that are not tracks or append a broken track afterwards.
    std::string out = std::string("MThd\0\0\0\x06\0\x01\0", 11) + char(tracks) + std::string("\0\x60", 2);
    for (const auto& [type, body] : chunks) {
        out += type;
        // Writes the length as four bytes, highest first: a body of 300 bytes gives 00 00 01 2C.
        for (int b = 3; b >= 0; --b) out += char((body.size() >> (8 * b)) & 0xFF);
        out += body;
    }
    return out;
}

// A meta event with no delay and a one-byte length, which holds for texts under 128 bytes.
std::string Meta(int type, const std::string& text) {
    return std::string("\0\xFF", 2) + char(type) + char(text.size()) + text;
}

// The length 4 is needed because the literal begins with a zero byte and would otherwise make an
// empty string.
const std::string kEnd("\0\xFF\x2F\0", 4);

// The search covers only the first MTrk chunk and stops at its end-of-track event. Damage is
// treated in two ways: an event longer than its chunk yields nothing, while a track longer than
// the file is read as far as the file goes, so "Cut" is still found.
TEST(AudioTags, CopyrightIsTheFirstTracksCopyrightEvent) {
    const std::string notes = std::string("\0\x90\x3C\x64\x60\x3C\0", 7) + kEnd;  // running status
    struct Case {
        const char* what;
        std::string file;
        std::string copyright;
    };
    const Case cases[] = {
        {"after the name", Smf({{"MTrk", Meta(3, "Song") + Meta(2, "(C) 2001 Ann") + kEnd}, {"MTrk", notes}}),
         "(C) 2001 Ann"},
        {"after notes in running status and a SysEx",
         Smf({{"MTrk", std::string("\0\xF0\x02\x7E\xF7\0\x90\x3C\x64\x60\x3C\0", 12) + Meta(2, "Late") + kEnd}}, 1),
         "Late"},
        {"the first of two", Smf({{"MTrk", Meta(2, "One") + Meta(2, "Two") + kEnd}}, 1), "One"},
        {"cleaned as tag text (Windows-1252, spaces)", Smf({{"MTrk", Meta(2, "  \xA9 1990 K\xF6ln ") + kEnd}}, 1),
         "\xC2\xA9 1990 K\xC3\xB6ln"},
        {"a chunk before the first track", Smf({{"XFIH", "abc"}, {"MTrk", Meta(2, "X") + kEnd}}, 1), "X"},
        {"none in the first track, one in the second", Smf({{"MTrk", Meta(3, "Song") + kEnd}, {"MTrk", Meta(2, "No")}}),
         ""},
        {"after the end of track", Smf({{"MTrk", kEnd + Meta(2, "No")}}, 1), ""},
        {"a length past the chunk", Smf({{"MTrk", std::string("\0\xFF\x02\x7F", 4) + "short"}}, 1), ""},
        {"a track length past the file", Smf({}, 1) + std::string("MTrk\x7F\xFF\xFF\xFF", 8) + Meta(2, "Cut"), "Cut"},
        {"data bytes with no status", Smf({{"MTrk", std::string("\0\x3C\x64", 3) + Meta(2, "No")}}, 1), ""},
        {"not a MIDI file", "RIFF....", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes(c.file.begin(), c.file.end());
        EXPECT_EQ(SongCopyrightIn(bytes), c.copyright);
    }
}

TEST(AudioTags, ArtistIsTheCopyrightWithoutItsSignAndYears) {
    const std::pair<const char*, const char*> cases[] = {
        {"(C) 1999 Jane Doe", "Jane Doe"},
        {"Copyright (c) 1994-1996, Jane Doe", "Jane Doe"},
        {"\xC2\xA9 2003 by The Band", "The Band"},
        {"copyright 2010 ACME Music", "ACME Music"},
        {"Jane Doe", "Jane Doe"},
        {"(C) 1999", "(C) 1999"},  // nothing else to name: the notice as it is
        {"Public domain", "Public domain"},
    };
    for (const auto& [notice, artist] : cases) EXPECT_EQ(ArtistFromCopyright(notice), artist) << notice;
}

TEST(AudioTags, ReplayGainAndOpusGainFromTheLoudness) {
    // ReplayGain 2 aims at -18 LUFS; Opus's R128 gain at -23 LUFS in steps of 1/256 dB.
    EXPECT_DOUBLE_EQ(ReplayGainDb({-30.5, 0.1}), 12.5);
    // The gain is the target minus the measured loudness: -18 - (-10) = -8 dB, so loud music is
    // turned down.
    EXPECT_DOUBLE_EQ(ReplayGainDb({-10.0, 0.9}), -8.0);
    // -23 - (-30.5) = 7.5 dB, and 7.5 * 256 = 1920, which is 7 * 256 + 128.
    EXPECT_EQ(OpusR128Gain({-30.5, 0.1}), 7 * 256 + 128);
    EXPECT_EQ(OpusR128Gain({-13.0, 0.9}), -2560);
    // 277 dB would be 70912 steps, more than a signed 16-bit value can hold.
    EXPECT_EQ(OpusR128Gain({-300.0, 0.0}), 32767);  // held to its 16 bits
    // The gain is written with two decimals and its unit, the peak with six decimals and none.
    EXPECT_EQ(ReplayGainText(-3.214), "-3.21 dB");
    EXPECT_EQ(ReplayGainPeakText(0.5), "0.500000");
}

}  // namespace
