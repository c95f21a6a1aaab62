#pragma once
// Renders a list of Standard MIDI Files to audio files (AIFF, MP3, WAV, FLAC, Ogg Vorbis,
// Opus): one file after the other, or several at once with the same results. Each source
// passes through the engine into a format 1 copy in memory, which a synthesiser renders with
// the run's sound settings; every result carries the song's title and is read back before it
// takes its place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/output_format.h"
#include "batch/source_feed.h"
#include "platform/progress.h"

namespace kv {

class LameLoader;
class RenderService;
class SongEngine;
class SongSoundFonts;
class SynthPool;

// Runs over sources in order (options.jobs at a time). One file after the other, the render
// and the MP3 encoding show their own progress through host; several at once, one display
// shows the run's progress. A stopped render, a failed or cancelled encoding, or an MP3 file
// that cannot be made ends the run. No temporary file outlives the run.
// render is the converter's synthesiser with its SoundFont choice, which renders one file after
// the other and lends itself to one worker; lame binds the MP3 encoders. The workers'
// synthesisers come from synths (kept there for the next run), or from a pool of the run's own
// when null.
BatchSummary ConvertListToAudio(SongEngine& engine, RenderService& render, LameLoader& lame, OutputFormat format,
                                SourceFeed& sources, const BatchOptions& options, ProgressHost& host,
                                const FileOutcomeSink& onFile = {}, SynthPool* synths = nullptr);

// The SoundFonts a song renders with: its own first, when it brings one (see SongSoundFonts),
// then the run's; none when the run has none, as no render can then be made.
std::vector<std::string> SongSoundFontStack(std::vector<std::string> runFonts, SongSoundFonts& songFonts,
                                            const std::filesystem::path& song);

// Why a song that the render's copy cannot hold in either format is not rendered.
inline constexpr char kTooManyTracksForCopy[] = "too many tracks for the render's format 1 copy";

// Reads the source and writes it as a format 1 Standard MIDI File in memory, the copy a render
// plays; a song with more tracks than format 1 holds is read again and written as format 0.
// Nothing when the source cannot be read or the copy cannot be made; *why says which and
// *failure why the system refused, when it did. *sequenceName gets the source's sequence name
// (empty when it has none).
std::optional<std::vector<std::uint8_t>> MakeRenderCopy(SongEngine& engine, const std::filesystem::path& source,
                                                        bool probeFirst, FileResult* why, Failure* failure,
                                                        std::string* sequenceName = nullptr);

}  // namespace kv
