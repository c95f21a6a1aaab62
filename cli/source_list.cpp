/*
 * Sorts the command line's arguments into runs of source paths, each run tied to one output
 * folder. An argument is first made absolute, then added as it stands or, for a folder in a
 * recursive run, replaced by the entries of a tree walk. Only the last group can grow, so order is
 * kept and one folder may head several groups.
 */
#include "cli/source_list.h"

#include <system_error>

#include "batch/source_tree.h"

namespace kv {

namespace fs = std::filesystem;

fs::path AbsoluteArgument(const std::string& arg) {
    std::error_code ec;
    const fs::path abs = fs::absolute(arg, ec);
    const std::string raw = ec ? arg : abs.string();
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        // Empty parts go as well as ".", while ".." stays: "/a//b/./../c/" becomes "/a/b/../c".
        std::size_t j = raw.find('/', i);
        if (j == std::string::npos) j = raw.size();
        const std::string part = raw.substr(i, j - i);
        if (!part.empty() && part != ".") out += "/" + part;
        i = j + 1;
    }
    return out.empty() ? fs::path("/") : fs::path(out);
}

std::vector<SourceGroup> GroupSources(const std::vector<std::string>& args, bool recursive,
                                      const std::optional<fs::path>& outputFolder) {
    std::vector<SourceGroup> groups;
    auto add = [&](fs::path source, const fs::path& folder) {
        // A group with an error number never takes further files, since the number speaks for its
        // one folder.
        if (groups.empty() || groups.back().outputFolder != folder || groups.back().unreadableError != 0)
            groups.push_back({folder, {}, 0});
        groups.back().sources.push_back(std::move(source));
    };
    const fs::path flat = outputFolder.value_or(fs::path());
    for (const std::string& arg : args) {
        const fs::path source = AbsoluteArgument(arg);
        std::error_code ec;
        if (!recursive || !fs::is_directory(source, ec)) {
            add(source, flat);
            continue;
        }
        for (SourceTreeEntry& entry : WalkSourceTree(source)) {
            if (entry.error != 0) {
                groups.push_back({flat, {std::move(entry.path)}, entry.error});
                continue;
            }
            // The file's folder below the one named, made again below the output folder.
            const fs::path below = entry.path.parent_path().lexically_relative(source);
            // For source /in and output /out, /in/x/a.mid goes to /out/x. A file directly in /in
            // gives ".", which is not joined on, because "/out/." and "/out" compare as different
            // paths and would split the group.
            add(std::move(entry.path), outputFolder ? (below == "." ? *outputFolder : *outputFolder / below) : fs::path());
        }
    }
    return groups;
}

}  // namespace kv
