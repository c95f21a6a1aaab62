/*
 * Looks up formats by command-line name and lists those names, reading everything from
 * kOutputFormatTable, so a format added there is taken and listed here without a change.
 */
#include "batch/output_format.h"

#include <algorithm>
#include <cctype>

namespace kv {

std::optional<OutputFormat> FormatFromCommandLineName(std::string_view name) {
    for (const OutputFormatFacts& facts : kOutputFormatTable)
        if (facts.commandLineName == name) return facts.format;
    return std::nullopt;
}

std::optional<OutputFormat> FormatFromCommandLineArgument(std::string_view argument) {
    std::string lower(argument);
    // The table's names must be lower case, since only the argument is lowered before the exact
    // comparison. The unsigned char keeps tolower defined for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return FormatFromCommandLineName(lower);
}

std::string CommandLineNameList() {
    std::string list;
    for (std::size_t i = 0; i < kOutputFormatTable.size(); ++i) {
        if (i > 0) list += i + 1 == kOutputFormatTable.size() ? " or " : ", ";
        list += kOutputFormatTable[i].commandLineName;
    }
    return list;
}

std::string CommandLineNames(std::string_view separator) {
    std::string list;
    for (std::size_t i = 0; i < kOutputFormatTable.size(); ++i) {
        if (i > 0) list += separator;
        list += kOutputFormatTable[i].commandLineName;
    }
    return list;
}

}  // namespace kv
