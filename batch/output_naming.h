#pragma once
// Where batch results go and what they are called; shared by the MIDI and the audio runs.
#include <filesystem>
#include <string>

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

// The first of folder/base.ext, folder/base_1.ext, folder/base_2.ext, ... at which no regular
// file exists.
std::filesystem::path UniqueOutputPath(const std::filesystem::path& folder, const std::string& baseName,
                                       const std::string& extension);

// The result's path: folder/base.ext when replacing existing files, otherwise the first free
// numbered one.
std::filesystem::path OutputPathFor(const std::filesystem::path& folder, const std::string& baseName,
                                    const std::string& extension, bool overwriteFiles);
