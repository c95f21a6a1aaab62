#pragma once
// Paths, file references and platform strings.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/status.h"

namespace kv {

// A string handed to platform calls: owning UTF-8.
using PlatformString = std::string;

// An absolute path of an item that existed when the reference was made.
struct FileRef {
    std::string path;
    bool operator==(const FileRef&) const = default;
};

// An absolute path; may name an item that does not exist yet.
struct FSSpec {
    std::string path;
    bool operator==(const FSSpec&) const = default;
};

// Application strings are wide (32-bit characters).
std::optional<PlatformString> ToPlatformString(const std::wstring& s);
// Platform string back to an application string (invalid UTF-8 becomes U+FFFD).
std::wstring FromPlatformString(const PlatformString& s);
// Number of UTF-16 units the UTF-8 text takes.
std::size_t Utf16Length(const PlatformString& s);

// The path as a reference holds it: no trailing slash, no "//", no "." components; ".." is
// kept (it may cross a link). Lexical only: nothing on disk is looked at.
std::string TidyPath(const std::string& path);

bool PathToFileRef(const std::wstring& path, FileRef* out);
Status PlatformPathToFileRef(const PlatformString& path, FileRef* out);
std::optional<PlatformString> FileRefToPlatformPath(const FileRef& ref);
// Name of the item and, when parent is given, the folder that holds it.
Status FileRefName(const FileRef& ref, FileRef* parent, PlatformString* name);
Status FileRefInFolder(const FileRef& folder, const PlatformString& name, FileRef* out);

Status ResourcesFolderRef(FileRef* out);
Status ResourceFileRef(const PlatformString& name, FileRef* out);
Status ResourceFileSpec(const PlatformString& name, FSSpec* out);
// The path of the named file in the resources folder; nullopt when it is not there.
std::optional<std::filesystem::path> ResourcePath(const std::string& name);
// Tests and the installed layout can point the resources folder elsewhere; empty restores the search.
void SetResourcesFolderOverride(const std::string& folder);


// Folder holding the running executable.
std::string ExecutableFolder();

}  // namespace kv
