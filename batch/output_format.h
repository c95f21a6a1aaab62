#pragma once
// What a batch run makes of its sources. Further audio formats join the list here; everything
// that depends on the format asks these helpers instead of comparing numbers.
#include <optional>
#include <string_view>

namespace kv {

enum class OutputFormat {
    Midi0,
    Midi1,
    Aiff,
    Mp3,
};

constexpr bool IsAudio(OutputFormat format) { return format == OutputFormat::Aiff || format == OutputFormat::Mp3; }
constexpr bool IsMidi(OutputFormat format) { return !IsAudio(format); }

// The ending of an audio result, without the dot ("aiff", "mp3"). MIDI results keep their
// source's ending, so a MIDI format has none.
std::string_view Extension(OutputFormat format);

// The name the command line takes with -f ("midi0", "midi1", "aiff", "mp3").
std::string_view CommandLineName(OutputFormat format);
std::optional<OutputFormat> FormatFromCommandLineName(std::string_view name);

// The stored setting numbers the formats 0 to 3. A number that names no format means MIDI
// format 1, as it always did.
OutputFormat FormatFromStoredNumber(int number);
int StoredNumber(OutputFormat format);

}  // namespace kv
