#pragma once
// Files of the libsndfile containers for the tests: their name endings, and
// a SndfileWriter on a file of its own name, made (or emptied) as a batch result's pending file
// is and written through its descriptor, the one way the program writes one. The descriptor
// stays open for as long as the writer lives, and closes after it.
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "audio/sndfile_writer.h"
#include "platform/unique_fd.h"

namespace kvtest {

// The name ending that the decoders and sox read the container from: ".wav", ".flac", ".aiff",
// ".ogg", ".opus".
inline std::string_view SndfileExtension(kv::SndfileContainer container) {
    switch (container) {
    case kv::SndfileContainer::Wav: return ".wav";
    case kv::SndfileContainer::Flac: return ".flac";
    case kv::SndfileContainer::Aiff: return ".aiff";
    case kv::SndfileContainer::OggVorbis: return ".ogg";
    case kv::SndfileContainer::Opus: return ".opus";
    }
    return {};
}

struct SndfileFileDescriptor {
    kv::UniqueFd fd;
};

class SndfileFile : private SndfileFileDescriptor, public kv::SndfileWriter {
public:
    kv::AudioFileResult Open(const std::filesystem::path& path, const kv::SndfileSettings& settings,
                             unsigned channels, unsigned sampleRate, const kv::AudioTags& tags) {
        kv::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file) return kv::AudioFileResult::FromErrno(errno);
        const kv::AudioFileResult opened = OpenDescriptor(file.get(), settings, channels, sampleRate, tags);
        fd = std::move(file);  // the last file's descriptor closes only now, its writer done with it
        return opened;
    }
};

}  // namespace kvtest
