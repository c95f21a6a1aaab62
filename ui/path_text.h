#pragma once
// File names as the window shows them. A name is its bytes, UTF-8 by convention whatever the
// locale; a byte that is not part of UTF-8 is shown as \xNN so that the name stays readable
// while the file itself is still reached through its bytes.
#include <filesystem>
#include <string>

#include <wx/string.h>

namespace kv {

// The text of a name (any path or part of one) for a label, a list cell or a message.
wxString PathText(const std::string& bytes);
inline wxString PathText(const std::filesystem::path& path) { return PathText(path.native()); }

// A path the toolkit handed over (a file dialog, a drop, the command line) as the bytes that
// name it on disk; names the toolkit could not decode come back as they were on disk.
std::filesystem::path PathFromToolkit(const wxString& path);

}  // namespace kv
