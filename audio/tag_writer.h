#pragma once
// Puts the tags of a finished audio result into it with TagLib, where the encoder's own tags
// fall short: an ID3v2.3 tag (WAV beside its INFO list, AIFF beside its NAME chunk, MP3), the
// Vorbis comments of FLAC, Ogg Vorbis and Opus, and ReplayGain where a loudness was measured.
// Every tag a library left is replaced, so that the file names this program alone; the same
// tags give the same bytes on every run.
#include "audio/audio_file_result.h"
#include "audio/audio_tags.h"

namespace kv {

enum class TagContainer { Wav, Aiff, Flac, OggVorbis, Opus, Mp3 };

// fd: the finished file, open for reading and writing; it is not closed here. A WAV file
// TagLib cannot read (RF64) keeps the tags its writer gave it. Fails (Encoder) when TagLib
// does not take the file or cannot save it, or with the system's reason.
AudioFileResult WriteFileTags(int fd, TagContainer container, const AudioTags& tags);
// Fills the track (radio) gain and the peak of the LAME info frame of the MP3 file at fd and
// sets its checksum again. False when the file has no LAME info frame or cannot be read or
// written.
bool PutLameReplayGain(int fd, const MeasuredLoudness& loudness);

}  // namespace kv
