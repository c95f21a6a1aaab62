#pragma once
// Where batch results go and what they are called; shared by the MIDI and the audio runs.
#include <string>

// A source path split the way the toolkit splits native paths: the folder without a final
// separator ("/" for an item in the root), the name without its extension, and the text after
// the last dot (a leading dot starts a name, not an extension).
struct SourceParts {
    std::wstring folder;
    std::wstring baseName;
    std::wstring extension;
};

SourceParts SplitSourcePath(const std::wstring& path);

// folder + separator + name, without doubling the separator of the root.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Last component of a path, and everything before it (as SplitSourcePath's folder).
std::wstring FileNameOf(const std::wstring& path);
std::wstring FolderOf(const std::wstring& path);

// True when a regular file (or a link to one) exists at path; folders do not count.
bool RegularFileExists(const std::wstring& path);

// The first of folder/base.ext, folder/base_1.ext, folder/base_2.ext, ... at which no regular
// file exists.
std::wstring UniqueOutputPath(const std::wstring& folder, const std::wstring& baseName,
                              const std::wstring& extension);

// The result's path: folder/base.ext when replacing existing files, otherwise the first free
// numbered one.
std::wstring OutputPathFor(const std::wstring& folder, const std::wstring& baseName,
                           const std::wstring& extension, bool overwriteFiles);
