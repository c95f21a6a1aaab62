// Tag text: the song's title and the cleaning of text from files into valid UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_tags.h"

using namespace kv;

namespace {

TEST(AudioTags, SoftwareIsTheProgramAndItsVersion) { EXPECT_EQ(SoftwareTag(), "Korvanto 1.0.2"); }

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
    const std::string out = CleanTagText(in, 251);
    EXPECT_EQ(out.size(), 250u);
    EXPECT_EQ(CleanTagText(out), out) << "the cut left a broken character";
    EXPECT_EQ(CleanTagText(std::string(1000, 'x')).size(), kMaxTitleBytes);
    // A cut that ends on spaces leaves none behind.
    EXPECT_EQ(CleanTagText("abc    def", 6), "abc");
}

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
    auto text = [](const std::string& s) {
        std::vector<std::uint8_t> e{0x00, 0xFF, 0x01, std::uint8_t(s.size())};
        e.insert(e.end(), s.begin(), s.end());
        return e;
    };
    auto track = [](std::vector<std::uint8_t> events) {
        events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<std::uint8_t> t{'M', 'T', 'r', 'k', 0, 0, 0, std::uint8_t(events.size())};
        t.insert(t.end(), events.begin(), events.end());
        return t;
    };
    auto file = [](std::vector<std::vector<std::uint8_t>> tracks) {
        std::string f = std::string("MThd\0\0\0\6\0\1\0", 11) + char(tracks.size()) + std::string("\0\x60", 2);
        for (const auto& t : tracks) f.append(t.begin(), t.end());
        return f;
    };
    std::vector<std::uint8_t> words = text("@KMIDI KARAOKE FILE");
    const std::vector<std::uint8_t> notes{0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 0xC0, 5};  // running status
    words.insert(words.end(), notes.begin(), notes.end());
    const std::vector<std::uint8_t> title = text("@TYesterday");
    words.insert(words.end(), title.begin(), title.end());
    const std::string kar = file({track(text("Soft Karaoke")), track(words), track(text("@TThe Beatles"))});
    EXPECT_EQ(KaraokeTitle(kar), "Yesterday");
    EXPECT_EQ(KaraokeTitle(file({track(text("plain text"))})), "");
    for (std::size_t cut = 0; cut < kar.size(); ++cut) {
        const std::string part = kar.substr(0, cut);
        const std::string got = KaraokeTitle(part);
        EXPECT_TRUE(got.empty() || std::string("Yesterday").rfind(got, 0) == 0) << cut << ": " << got;
    }
    // SongTitleOf prefers it to the sequence name, and reads the file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kv-karaoke-title.kar";
    {
        std::ofstream out(path, std::ios::binary);
        out << kar;
    }
    EXPECT_EQ(SongTitleOf("Soft Karaoke", path), "Yesterday");
    EXPECT_EQ(SongTitleOf("Song Name", "/no/such/file.mid"), "Song Name");
    std::filesystem::remove(path);
}

TEST(AudioTags, Utf16OfUtf8) {
    EXPECT_EQ(Utf16FromUtf8("A\xC3\xA9\xE2\x82\xAC"), (std::u16string{u'A', 0x00E9, 0x20AC}));
    EXPECT_EQ(Utf16FromUtf8("\xF0\x9F\x8E\xB9"), (std::u16string{0xD83C, 0xDFB9}));
    EXPECT_EQ(Utf16FromUtf8("x\xFF"), (std::u16string{u'x', 0xFFFD}));
}

}  // namespace
