#pragma once
// The sources the command line names, in order, each with the folder its result goes to:
// with -r a folder gives every MIDI file under it, and their sub-folders are made again under
// the output folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct SourceGroup {
    // Where the results go; empty when each goes next to its source (-s).
    std::filesystem::path outputFolder;
    std::vector<std::filesystem::path> sources;
    // Not 0: the group is one folder of a tree that could not be read, and this errno says why.
    int unreadableError = 0;
};

// args: the file arguments as given (relative to the current folder). outputFolder: absolute,
// or nothing for -s. Neighbouring sources with the same output folder share a group; the
// order of the arguments (and, inside a folder, of the paths) is kept. Without recursive a
// folder argument stays a source of its own (and fails as one). A folder of a tree that cannot
// be read is a group of its own (unreadableError), in its place among the files.
std::vector<SourceGroup> GroupSources(const std::vector<std::string>& args, bool recursive,
                                      const std::optional<std::filesystem::path>& outputFolder);

// An absolute path for a command-line argument, with "." parts dropped ("./a.mid" -> "/cwd/a.mid").
std::filesystem::path AbsoluteArgument(const std::string& arg);

}  // namespace kv
