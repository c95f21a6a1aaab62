/*
 * Walks a folder, keeps the regular files whose extension is in a fixed list and returns them
 * sorted; file system errors shorten the list instead of throwing.
 */
#include "batch/source_tree.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace kv {

namespace {

// Folds only A to Z, whatever the locale; the size test keeps std::equal within b.
bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

bool HasMidiFileName(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 4> kExtensions{".mid", ".midi", ".kar", ".rmi"};
    // The last dot decides: "a.KAR" matches, while "a.mid.bak" and a file named just ".mid" do
    // not.
    const std::string extension = path.extension().string();
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [&](std::string_view e) { return SameNoCase(extension, e); });
}

std::vector<std::filesystem::path> MidiFilesUnder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return files;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        // Kept apart from error, so a file that vanishes during the walk is skipped without ending
        // the loop.
        std::error_code ignored;
        if (HasMidiFileName(it->path()) && it->is_regular_file(ignored)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kv
