/*
 * Answers questions about an output format from a single table, searched from the top by format,
 * stored number or command-line name. The returned views point at string literals, so they stay
 * valid for the life of the program.
 */
#include "batch/output_format.h"

#include <array>

namespace kv {

namespace {

struct FormatInfo {
    OutputFormat format;
    int storedNumber;
    std::string_view commandLineName;
    std::string_view extension;
    std::string_view displayName;
};

// Row 1 must stay Midi1, because Info falls back to it by position. Stored numbers are matched by
// value, not by row.
constexpr std::array<FormatInfo, 8> kFormats{{
    {OutputFormat::Midi0, 0, "midi0", "", "MIDI Format 0"},
    {OutputFormat::Midi1, 1, "midi1", "", "MIDI Format 1"},
    {OutputFormat::Aiff, 2, "aiff", "aiff", "AIFF"},
    {OutputFormat::Mp3, 3, "mp3", "mp3", "MP3"},
    {OutputFormat::Wav, 4, "wav", "wav", "WAV"},
    {OutputFormat::Flac, 5, "flac", "flac", "FLAC"},
    {OutputFormat::Ogg, 6, "ogg", "ogg", "Ogg Vorbis"},
    {OutputFormat::Opus, 7, "opus", "opus", "Opus"},
}};

const FormatInfo& Info(OutputFormat format) {
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return info;
    return kFormats[1];
}

}  // namespace

std::string_view Extension(OutputFormat format) { return Info(format).extension; }

std::string_view CommandLineName(OutputFormat format) { return Info(format).commandLineName; }

// The match is exact and case-sensitive: "mp3" is found, "MP3" gives nullopt.
std::optional<OutputFormat> FormatFromCommandLineName(std::string_view name) {
    for (const FormatInfo& info : kFormats)
        if (info.commandLineName == name) return info.format;
    return std::nullopt;
}

std::string CommandLineNameList() {
    std::string list;
    for (std::size_t i = 0; i < kFormats.size(); ++i) {
        // Nothing goes before the first name, and " or " before the last: with 8 rows that is at i
        // = 7.
        if (i > 0) list += i + 1 == kFormats.size() ? " or " : ", ";
        list += kFormats[i].commandLineName;
    }
    return list;
}

std::string_view DisplayName(OutputFormat format) { return Info(format).displayName; }

bool IsKnownStoredNumber(int number) {
    for (const FormatInfo& info : kFormats)
        if (info.storedNumber == number) return true;
    return false;
}

// An unknown number such as 8 or -1 gives Midi1; IsKnownStoredNumber tells that case from a real
// 1.
OutputFormat FormatFromStoredNumber(int number) {
    for (const FormatInfo& info : kFormats)
        if (info.storedNumber == number) return info.format;
    return OutputFormat::Midi1;
}

int StoredNumber(OutputFormat format) { return Info(format).storedNumber; }

}  // namespace kv
