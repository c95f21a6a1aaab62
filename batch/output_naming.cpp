#include "batch/output_naming.h"

#include <sys/stat.h>

SourceParts SplitSourcePath(const std::filesystem::path& path) {
    const std::string& text = path.native();
    SourceParts parts;
    const auto slash = text.rfind('/');
    std::string name;
    if (slash == std::string::npos) {
        name = text;
    } else {
        parts.folder = text.substr(0, slash == 0 ? 1 : slash);
        name = text.substr(slash + 1);
    }
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        parts.baseName = name;
    } else {
        parts.baseName = name.substr(0, dot);
        parts.extension = name.substr(dot + 1);
    }
    return parts;
}

std::filesystem::path JoinPath(const std::filesystem::path& folder, const std::string& name) {
    const std::string& text = folder.native();
    if (!text.empty() && text.back() == '/') return text + name;
    return text + '/' + name;
}

bool RegularFileExists(const std::filesystem::path& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::filesystem::path UniqueOutputPath(const std::filesystem::path& folder, const std::string& baseName,
                                       const std::string& extension) {
    std::filesystem::path candidate = JoinPath(folder, baseName + '.' + extension);
    for (unsigned long long n = 1; RegularFileExists(candidate); ++n)
        candidate = JoinPath(folder, baseName + '_' + std::to_string(n) + '.' + extension);
    return candidate;
}

std::filesystem::path OutputPathFor(const std::filesystem::path& folder, const std::string& baseName,
                                    const std::string& extension, bool overwriteFiles) {
    if (overwriteFiles) return JoinPath(folder, baseName + '.' + extension);
    return UniqueOutputPath(folder, baseName, extension);
}
