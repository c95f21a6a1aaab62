#include "batch/run_steps.h"

#include <cerrno>
#include <cstring>

#include "engine/midi_byte_stream.h"
#include "engine/midi_reader.h"
#include "engine/sequence.h"
#include "platform/paths.h"

std::string MessageText(const std::wstring& text) {
    std::wstring clean = text;
    for (wchar_t& c : clean) {
        const auto u = static_cast<char32_t>(c);
        if (u == 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) c = L'?';
    }
    return ToPlatformString(clean).value_or(std::string());
}

std::wstring OutputFolderFor(const SourceParts& source, const BatchOptions& options) {
    return options.saveInSourceFolder ? source.folder : options.saveFolder;
}

namespace {

// The writer refuses a song in which no track holds an event; say so instead of "not written".
bool SongHasEvents() {
    for (const TrackSlot& slot : sequenceAt(0).tracks) {
        if (!slot.used) continue;
        const EventCell* head = slot.head();
        if (head != nullptr && status(head) != kStatusEndMarker) return true;
    }
    return false;
}

}  // namespace

FileResult ReadSourceIntoSong(const std::wstring& source, bool probeFirst, std::string* detail) {
    FileRef ref;
    if (!PathToFileRef(source, &ref)) return FileResult::SourceNotFound;
    if (probeFirst) {
        std::int32_t format = 0;
        if (!probeMidiHeader(ref, &format)) return FileResult::NotStandardMidi;
        if (format != 0 && format != 1) {
            if (detail) *detail = "format " + std::to_string(format);
            return FileResult::UnsupportedFormat;
        }
    }
    if (!readMidiFile(ref)) return FileResult::UnreadableMidi;
    return SongHasEvents() ? FileResult::Converted : FileResult::EmptySong;
}

bool CommitResult(PendingOutput& pending, const std::wstring& folder, const std::wstring& baseName,
                  const std::wstring& extension, bool overwrite, std::wstring* written, std::string* detail) {
    int err = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::wstring target = OutputPathFor(folder, baseName, extension, overwrite);
        const auto platform = ToPlatformString(target);
        if (!platform) {
            err = EINVAL;
            break;
        }
        if (pending.Commit(*platform, overwrite)) {
            if (written) *written = target;
            return true;
        }
        err = errno;
        // Only a name taken since it was chosen is worth another try.
        if (overwrite || err != EEXIST) break;
    }
    if (detail) *detail = ErrnoText(err);
    return false;
}

std::string ErrnoText(int err) {
    return err ? std::string(std::strerror(err)) : std::string();
}
