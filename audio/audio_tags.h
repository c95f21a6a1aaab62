#pragma once
// What every audio result says about itself: the song's title and the program that made it.
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// "Korvanto 1.0.2".
std::string SoftwareTag();

struct AudioTags {
    std::string title;                     // UTF-8; empty writes no title
    std::string software = SoftwareTag();  // UTF-8
};

// The song's title: its sequence name when it has one worth showing (a Soft Karaoke "@T" title
// without its marker; not a placeholder), else the source's file name without its extension.
// Either way valid UTF-8, on one line, at most kMaxTitleBytes long.
constexpr std::size_t kMaxTitleBytes = 250;
std::string SongTitle(std::string_view sequenceName, const std::filesystem::path& source);
// A name that says nothing of the song: "control track", "Track 1", "untitled", a General MIDI
// instrument name, or nothing but digits and punctuation.
bool IsPlaceholderTitle(std::string_view title);
// The title of a Soft Karaoke file: its first text event that starts with "@T", without the
// marker (as the file's bytes have it); empty when there is none. smf is the whole file; a
// damaged one is read as far as it goes.
std::string KaraokeTitle(std::string_view smf);
// SongTitle with the source's own karaoke title first, read from the file (the first few
// megabytes; a file that cannot be read has none).
std::string SongTitleOf(std::string_view sequenceName, const std::filesystem::path& source);

// Text from a file as valid UTF-8. Runs that are UTF-8 stay as they are; any other byte is
// taken as Windows-1252 (what MIDI files from that side most often hold). Control characters
// become spaces, spaces at either end go, and the result is cut at a character boundary to
// at most maxBytes.
std::string CleanTagText(std::string_view text, std::size_t maxBytes = kMaxTitleBytes);

// UTF-16 (host order, no byte order mark) of valid UTF-8, as CleanTagText gives it.
std::u16string Utf16FromUtf8(std::string_view utf8);

}  // namespace kv
