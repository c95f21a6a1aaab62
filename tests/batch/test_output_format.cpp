// The output formats: their stored numbers, command-line names, endings and names.
#include "batch/output_format.h"

#include <gtest/gtest.h>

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
