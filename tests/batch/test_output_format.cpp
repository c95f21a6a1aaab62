// The output formats: their stored numbers, command-line names, endings and names.
#include "batch/output_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

using kv::OutputFormat;

// The stored "General/ProcessType" numbers: 0-3 as they always were, the new formats after
// them. Each number reads back as its format and is stored again as the same number.
TEST(OutputFormatTest, StoredNumbersRoundTrip) {
    const struct {
        int number;
        OutputFormat format;
        const char* commandLine;
        const char* extension;
        const char* display;
    } cases[] = {
        {0, OutputFormat::Midi0, "midi0", "", "MIDI Format 0"}, {1, OutputFormat::Midi1, "midi1", "", "MIDI Format 1"},
        {2, OutputFormat::Aiff, "aiff", "aiff", "AIFF"},         {3, OutputFormat::Mp3, "mp3", "mp3", "MP3"},
        {4, OutputFormat::Wav, "wav", "wav", "WAV"},             {5, OutputFormat::Flac, "flac", "flac", "FLAC"},
        {6, OutputFormat::Ogg, "ogg", "ogg", "Ogg Vorbis"},      {7, OutputFormat::Opus, "opus", "opus", "Opus"},
    };
    std::set<OutputFormat> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_TRUE(kv::IsKnownStoredNumber(c.number));
        EXPECT_EQ(kv::FormatFromStoredNumber(c.number), c.format);
        EXPECT_EQ(kv::StoredNumber(c.format), c.number);
        EXPECT_EQ(kv::CommandLineName(c.format), c.commandLine);
        EXPECT_EQ(kv::FormatFromCommandLineName(c.commandLine), c.format);
        EXPECT_EQ(kv::Extension(c.format), c.extension);
        EXPECT_EQ(kv::DisplayName(c.format), c.display);
        EXPECT_EQ(kv::IsAudio(c.format), c.number >= 2);
        EXPECT_EQ(kv::kOutputFormats[std::size_t(c.number)], c.format) << "the window offers them in this order";
        seen.insert(c.format);
    }
    EXPECT_EQ(seen.size(), kv::kOutputFormats.size());
}

// The table's rows hang together: numbers, names and endings are each one format's, a MIDI
// result keeps its source's ending and is not rendered, and every use finds a row.
TEST(OutputFormatTest, TheTableHangsTogether) {
    std::set<int> numbers;
    std::set<std::string_view> names, endings, shown;
    for (const kv::OutputFormatFacts& facts : kv::kOutputFormatTable) {
        SCOPED_TRACE(std::string(facts.commandLineName));
        EXPECT_TRUE(numbers.insert(facts.storedNumber).second);
        EXPECT_TRUE(names.insert(facts.commandLineName).second);
        EXPECT_TRUE(shown.insert(facts.displayName).second);
        EXPECT_EQ(&kv::FactsOf(facts.format), &facts);
        EXPECT_EQ(kv::kOutputFormats[kv::ChoiceIndex(facts.format)], facts.format);
        EXPECT_EQ(facts.extension.empty(), !facts.needsSynthesiser);
        if (!facts.extension.empty()) EXPECT_TRUE(endings.insert(facts.extension).second);
        EXPECT_EQ(facts.renderTitle.empty(), !facts.needsSynthesiser);
        EXPECT_FALSE(facts.windowTitle.empty());
        EXPECT_FALSE(facts.runTitle.empty());
        EXPECT_FALSE(facts.needsLame && !facts.needsSynthesiser) << "LAME encodes a render";
        std::string upper(facts.commandLineName);
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(kv::FormatFromCommandLineArgument(upper), facts.format);
        EXPECT_EQ(kv::CommandLineNames("|").find(facts.commandLineName) != std::string::npos, true);
    }
    EXPECT_EQ(kv::CommandLineNames("|"), "midi0|midi1|aiff|mp3|wav|flac|ogg|opus");
    EXPECT_FALSE(kv::FormatFromCommandLineArgument("ogg vorbis"));
}

// A number this version does not know means MIDI format 1, as it always did, and is not
// taken for a known one.
TEST(OutputFormatTest, UnknownNumbersMeanMidiFormat1) {
    for (const int number : {-1, 8, 9, 42, 1 << 30}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(kv::IsKnownStoredNumber(number));
        EXPECT_EQ(kv::FormatFromStoredNumber(number), OutputFormat::Midi1);
    }
    for (const char* name : {"", "WAV", "ogg-vorbis", "mp4", "midi2"}) EXPECT_FALSE(kv::FormatFromCommandLineName(name));
    EXPECT_EQ(kv::CommandLineNameList(), "midi0, midi1, aiff, mp3, wav, flac, ogg or opus");
}

}  // namespace
