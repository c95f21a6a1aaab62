#pragma once
// What a batch run makes of its sources: one table of the formats and what each use needs to
// know of them (the window's choice and progress titles, the stored setting, the command line,
// the converter). Further formats join the table; nothing else lists them.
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

struct OutputFormatFacts {
    OutputFormat format;
    // The "General/ProcessType" number of the settings file: 0-3 as they always were, the newer
    // formats after them. Files on users' disks hold these numbers: never change one.
    int storedNumber;
    std::string_view commandLineName;  // -f; taken in any letter case
    std::string_view extension;        // without the dot; empty: the result keeps its source's
    std::string_view displayName;      // the window's Output Format choice
    bool needsSynthesiser;             // rendered, so it needs the synthesiser and a SoundFont
    bool needsLame;                    // encoded by LAME, which is bound at run time
    bool holdsFloat;                   // takes 32-bit float samples
    std::string_view windowTitle;      // the window's progress dialog
    std::string_view runTitle;         // the converter's progress plan
    std::string_view renderTitle;      // each render's own display (MP3 renders as AIFF first)
};

// Every format, in the order the window offers them (the choice's index is the stored number).
inline constexpr std::array<OutputFormatFacts, 8> kOutputFormatTable{{
    {OutputFormat::Midi0, 0, "midi0", "", "MIDI Format 0", false, false, false, "Converting to format 0",
     "Converting to format 0", ""},
    {OutputFormat::Midi1, 1, "midi1", "", "MIDI Format 1", false, false, false, "Converting to format 1",
     "Converting to format 1", ""},
    {OutputFormat::Aiff, 2, "aiff", "aiff", "AIFF", true, false, true, "Rendering to AIFF", "Rendering to AIFF",
     "Rendering to AIFF"},
    {OutputFormat::Mp3, 3, "mp3", "mp3", "MP3", true, true, false, "Converting to MP3", "Rendering to MP3",
     "Rendering to AIFF"},
    {OutputFormat::Wav, 4, "wav", "wav", "WAV", true, false, true, "Rendering to WAV", "Rendering to WAV",
     "Rendering to WAV"},
    {OutputFormat::Flac, 5, "flac", "flac", "FLAC", true, false, false, "Rendering to FLAC", "Rendering to FLAC",
     "Rendering to FLAC"},
    {OutputFormat::Ogg, 6, "ogg", "ogg", "Ogg Vorbis", true, false, false, "Rendering to Ogg Vorbis",
     "Rendering to Ogg Vorbis", "Rendering to Ogg Vorbis"},
    {OutputFormat::Opus, 7, "opus", "opus", "Opus", true, false, false, "Rendering to Opus", "Rendering to Opus",
     "Rendering to Opus"},
}};

// Every format, in the table's order.
inline constexpr std::array<OutputFormat, kOutputFormatTable.size()> kOutputFormats = [] {
    std::array<OutputFormat, kOutputFormatTable.size()> formats{};
    for (std::size_t i = 0; i < formats.size(); ++i) formats[i] = kOutputFormatTable[i].format;
    return formats;
}();

// The facts of a format (a value outside the enum gets MIDI format 1's).
constexpr const OutputFormatFacts& FactsOf(OutputFormat format) {
    for (const OutputFormatFacts& facts : kOutputFormatTable)
        if (facts.format == format) return facts;
    return kOutputFormatTable[1];
}

constexpr bool IsMidi(OutputFormat format) { return !FactsOf(format).needsSynthesiser; }
constexpr bool IsAudio(OutputFormat format) { return FactsOf(format).needsSynthesiser; }
constexpr bool NeedsLame(OutputFormat format) { return FactsOf(format).needsLame; }
constexpr bool HoldsFloat(OutputFormat format) { return FactsOf(format).holdsFloat; }

// The ending of an audio result, without the dot ("aiff", "mp3", "wav", "flac", "ogg",
// "opus"). MIDI results keep their source's ending, so a MIDI format has none.
constexpr std::string_view Extension(OutputFormat format) { return FactsOf(format).extension; }

// The name the command line takes with -f ("midi0", "midi1", "aiff", "mp3", "wav", "flac",
// "ogg", "opus"), exactly as written.
constexpr std::string_view CommandLineName(OutputFormat format) { return FactsOf(format).commandLineName; }
std::optional<OutputFormat> FormatFromCommandLineName(std::string_view name);
// The format a -f argument names, in any letter case ("FLAC", "Midi0").
std::optional<OutputFormat> FormatFromCommandLineArgument(std::string_view argument);
// "midi0, midi1, aiff, mp3, wav, flac, ogg or opus", for messages.
std::string CommandLineNameList();
// The command-line names joined by separator ("midi0|midi1|...|opus").
std::string CommandLineNames(std::string_view separator);

// The format's name in the window's Output Format choice ("MIDI Format 0", ..., "Ogg Vorbis").
constexpr std::string_view DisplayName(OutputFormat format) { return FactsOf(format).displayName; }

// The stored setting numbers the formats 0 to 7 (0-3 as they always were). A number that
// names no format means MIDI format 1, as it always did; the stored number itself is kept.
constexpr bool IsKnownStoredNumber(int number) {
    for (const OutputFormatFacts& facts : kOutputFormatTable)
        if (facts.storedNumber == number) return true;
    return false;
}
constexpr OutputFormat FormatFromStoredNumber(int number) {
    for (const OutputFormatFacts& facts : kOutputFormatTable)
        if (facts.storedNumber == number) return facts.format;
    return OutputFormat::Midi1;
}
constexpr int StoredNumber(OutputFormat format) { return FactsOf(format).storedNumber; }

// The place of a format in the table, which is its place in the window's choice.
constexpr std::size_t ChoiceIndex(OutputFormat format) {
    for (std::size_t i = 0; i < kOutputFormatTable.size(); ++i)
        if (kOutputFormatTable[i].format == format) return i;
    return 1;
}

}  // namespace kv
