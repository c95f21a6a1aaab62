#pragma once
// Finding the MIDI files under a folder, for "Add Folder...", dropped folders and the command
// line's -r: every file whose name ends in .mid, .midi, .kar or .rmi (any letter case).
#include <filesystem>
#include <vector>

namespace kv {

// True when the name ends in .mid, .midi, .kar or .rmi, in any letter case.
bool HasMidiFileName(const std::filesystem::path& path);

// One find of a walk: a MIDI file, or a folder that could not be read (error: the errno why).
struct SourceTreeEntry {
    std::filesystem::path path;
    int error = 0;
    bool operator==(const SourceTreeEntry&) const = default;
};

// Every regular file with a MIDI name under folder, at any depth, and every folder below it
// that could not be read, in path order. Links to folders are not followed (so no loop can
// form). The walk holds two folders open at most (and, while it reads one, a second descriptor of it) and keeps only the folders on its way down
// (and the names each still has to visit), so it needs a bounded number of descriptors and
// memory linear in the depth; it reaches below the length a path may have. Nothing when folder
// is not a folder; the folder itself, with its error, when it cannot be read.
std::vector<SourceTreeEntry> WalkSourceTree(const std::filesystem::path& folder);

}  // namespace kv
