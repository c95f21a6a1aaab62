#pragma once
// What every audio result says about itself: the song's title and the program that made it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// "Korvanto 1.0.2".
std::string SoftwareTag();

// How loud a result is, as measured on the sound written into it (EBU R128).
struct MeasuredLoudness {
    double integratedLufs = 0;  // integrated loudness
    double peak = 0;            // highest sample, full scale at 1
};

struct AudioTags {
    std::string title;                     // UTF-8; empty writes no title
    std::string software = SoftwareTag();  // UTF-8
    std::string artist{};                  // UTF-8; empty writes none
    std::string copyright{};               // UTF-8; empty writes none
    // Set by the writer from what it wrote; none for silence, which has no loudness.
    std::optional<MeasuredLoudness> loudness{};
};

// ReplayGain 2 track gain (dB to reach -18 LUFS) and the Opus R128 track gain (Q7.8 steps of
// 1/256 dB to reach -23 LUFS, held to its 16-bit range) for a measured loudness.
constexpr double kReplayGainReferenceLufs = -18.0;
constexpr double kOpusR128ReferenceLufs = -23.0;
double ReplayGainDb(const MeasuredLoudness& loudness);
int OpusR128Gain(const MeasuredLoudness& loudness);
// "-3.21 dB" and "0.912345", as ReplayGain readers expect them.
std::string ReplayGainText(double db);
std::string ReplayGainPeakText(double peak);

// The song's copyright text: the first copyright event (meta event 2) of the first track of
// the Standard MIDI File held in smf, cleaned as CleanTagText cleans; empty when there is none.
// Reads the first track only, so its cost is bounded by it.
std::string SongCopyrightIn(std::span<const std::uint8_t> smf);
// Who a copyright notice names: the notice without a leading "Copyright", "(C)", "©" or
// "(P)" and the years that follow them; the whole notice when nothing else remains.
std::string ArtistFromCopyright(std::string_view copyright);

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
