#pragma once
// What a batch run makes of its sources. Further audio formats join the list here; everything
// that depends on the format asks these helpers instead of comparing numbers.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class OutputFormat {
    Midi0,
    Midi1,
    Aiff,
    Mp3,
    Wav,
    Flac,
    Ogg,   // Ogg Vorbis
    Opus,  // Opus in Ogg
};

// Every format, in the order the window offers them.
inline constexpr std::array<OutputFormat, 8> kOutputFormats = {
    OutputFormat::Midi0, OutputFormat::Midi1, OutputFormat::Aiff, OutputFormat::Mp3,
    OutputFormat::Wav,   OutputFormat::Flac,  OutputFormat::Ogg,  OutputFormat::Opus,
};

constexpr bool IsMidi(OutputFormat format) { return format == OutputFormat::Midi0 || format == OutputFormat::Midi1; }
constexpr bool IsAudio(OutputFormat format) { return !IsMidi(format); }

// The ending of an audio result, without the dot ("aiff", "mp3", "wav", "flac", "ogg",
// "opus"). MIDI results keep their source's ending, so a MIDI format has none.
std::string_view Extension(OutputFormat format);

// The name the command line takes with -f ("midi0", "midi1", "aiff", "mp3", "wav", "flac",
// "ogg", "opus").
std::string_view CommandLineName(OutputFormat format);
std::optional<OutputFormat> FormatFromCommandLineName(std::string_view name);
// "midi0, midi1, aiff, mp3, wav, flac, ogg or opus", for messages.
std::string CommandLineNameList();

// The format's name in the window's Output Format choice ("MIDI Format 0", ..., "Ogg Vorbis").
std::string_view DisplayName(OutputFormat format);

// The stored setting numbers the formats 0 to 7 (0-3 as they always were). A number that
// names no format means MIDI format 1, as it always did; the stored number itself is kept.
OutputFormat FormatFromStoredNumber(int number);
bool IsKnownStoredNumber(int number);
int StoredNumber(OutputFormat format);

}  // namespace kv
