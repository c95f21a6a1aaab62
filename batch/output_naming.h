#pragma once
// Where batch results go and what they are called; shared by the MIDI and the audio runs.
#include <filesystem>
#include <string>
#include <unordered_map>

#include "batch/batch_run.h"

namespace kv {

// A source path split the way the toolkit splits native paths: the folder without a final
// separator ("/" for an item in the root), the name without its extension, and the text after
// the last dot (a leading dot starts a name, not an extension).
struct SourceParts {
    std::filesystem::path folder;
    std::string baseName;
    std::string extension;
};

SourceParts SplitSourcePath(const std::filesystem::path& path);

// folder + separator + name, without doubling the separator of the root.
std::filesystem::path JoinPath(const std::filesystem::path& folder, const std::string& name);

// True when a regular file (or a link to one) exists at path; folders do not count.
bool RegularFileExists(const std::filesystem::path& path);

// True when folder's file system takes no name as long as name (its own limit, or 255 bytes
// where it tells none), so that a result under it fails before any work is done.
bool NameTooLongFor(const std::filesystem::path& folder, const std::string& name);

// The first of folder/base.ext, folder/base_1.ext, folder/base_2.ext, ... at which no regular
// file exists.
std::filesystem::path UniqueOutputPath(const std::filesystem::path& folder, const std::string& baseName,
                                       const std::string& extension);

// The result's path: folder/base.ext when replacing existing files, otherwise the first free
// numbered one.
std::filesystem::path OutputPathFor(const std::filesystem::path& folder, const std::string& baseName,
                                    const std::string& extension, bool overwriteFiles);

// The name of a song's stem, without extension: "song - 10 Drums", "song - 01 Ac Gr Piano",
// after the synthesiser's MIDI channel (0 up; 16 channels per port) counted from 1, and the
// General MIDI name of its program, or "Drums". Channels of later ports carry the port too
// ("song - 2-10 Drums"), so that no two channels share a name.
std::string StemBaseName(const std::string& songBaseName, int channel, bool drums, int program);

class PendingOutput;

// Hands out the names UniqueOutputPath would find, without trying every taken number again for
// each result: it remembers where each name's numbering stands in each folder. A name taken
// by someone else meanwhile (another run writing into the same folder) is passed over: the
// result takes the next free number instead of failing.
class OutputNamer {
public:
    // The name the next result for base.ext in folder would get (nothing is claimed).
    std::filesystem::path Peek(const std::filesystem::path& folder, const std::string& baseName,
                               const std::string& extension);

    // Moves the finished pending result to folder/base.ext (replacing what is there, when
    // overwrite) or to the first free numbered name. On success *written holds the final path;
    // on failure the pending file is still there for its owner to drop, and *failure says why:
    // WriteProtected for an original that nobody may write, which is not replaced, NameTooLong,
    // or Other with the system's words.
    bool Commit(PendingOutput& pending, const std::filesystem::path& folder, const std::string& baseName,
                const std::string& extension, bool overwrite, std::filesystem::path* written,
                Failure* failure = nullptr);
    // True for a failure of Commit that names the result's own path (the user can mend it there).
    static bool NamesTheResult(const Failure& failure) {
        return failure.cause == FailureCause::WriteProtected || failure.cause == FailureCause::NameTooLong;
    }

private:
    static std::string Key(const std::filesystem::path& folder, const std::string& baseName,
                           const std::string& extension);
    // The first number from where the name's numbering stands at which no regular file is
    // (0 for the plain name).
    unsigned long long FirstFree(const std::string& key, const std::filesystem::path& folder,
                                 const std::string& baseName, const std::string& extension) const;

    // Only names that had to be numbered are remembered; a plain name costs one look next time.
    std::unordered_map<std::string, unsigned long long> m_next;
};

}  // namespace kv
