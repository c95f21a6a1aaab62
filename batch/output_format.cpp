#include "batch/output_format.h"

#include <array>

namespace kv {

namespace {

struct FormatInfo {
    OutputFormat format;
    int storedNumber;
    std::string_view commandLineName;
    std::string_view extension;
};

constexpr std::array<FormatInfo, 4> kFormats{{
    {OutputFormat::Midi0, 0, "midi0", ""},
    {OutputFormat::Midi1, 1, "midi1", ""},
    {OutputFormat::Aiff, 2, "aiff", "aiff"},
    {OutputFormat::Mp3, 3, "mp3", "mp3"},
}};

const FormatInfo& Info(OutputFormat format) {
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return info;
    return kFormats[1];
}

}  // namespace

std::string_view Extension(OutputFormat format) { return Info(format).extension; }

std::string_view CommandLineName(OutputFormat format) { return Info(format).commandLineName; }

std::optional<OutputFormat> FormatFromCommandLineName(std::string_view name) {
    for (const FormatInfo& info : kFormats)
        if (info.commandLineName == name) return info.format;
    return std::nullopt;
}

OutputFormat FormatFromStoredNumber(int number) {
    for (const FormatInfo& info : kFormats)
        if (info.storedNumber == number) return info.format;
    return OutputFormat::Midi1;
}

int StoredNumber(OutputFormat format) { return Info(format).storedNumber; }

}  // namespace kv
