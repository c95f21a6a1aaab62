#pragma once
// Finding the MIDI files under a folder, for "Add Folder...", dropped folders and the command
// line's -r: every file whose name ends in .mid, .midi, .kar or .rmi (any letter case).
#include <filesystem>
#include <vector>

namespace kv {

// True when the name ends in .mid, .midi, .kar or .rmi, in any letter case.
bool HasMidiFileName(const std::filesystem::path& path);

// Every regular file with a MIDI name under folder, at any depth, sorted by path. Links to
// folders are not followed (so no loop can form); folders that cannot be read are passed over.
// Nothing when folder is not a folder.
std::vector<std::filesystem::path> MidiFilesUnder(const std::filesystem::path& folder);

}  // namespace kv
