#include "batch/output_naming.h"

#include <sys/stat.h>

#include "platform/paths.h"

SourceParts SplitSourcePath(const std::wstring& path) {
    SourceParts parts;
    const auto slash = path.rfind(L'/');
    std::wstring name;
    if (slash == std::wstring::npos) {
        name = path;
    } else {
        parts.folder = path.substr(0, slash == 0 ? 1 : slash);
        name = path.substr(slash + 1);
    }
    const auto dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) {
        parts.baseName = name;
    } else {
        parts.baseName = name.substr(0, dot);
        parts.extension = name.substr(dot + 1);
    }
    return parts;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'/') return folder + name;
    return folder + L'/' + name;
}

std::wstring FileNameOf(const std::wstring& path) {
    const auto slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    const auto slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

bool RegularFileExists(const std::wstring& path) {
    const auto platform = ToPlatformString(path);
    if (!platform || platform->empty()) return false;
    struct stat st {};
    return ::stat(platform->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::wstring UniqueOutputPath(const std::wstring& folder, const std::wstring& baseName,
                              const std::wstring& extension) {
    std::wstring candidate = JoinPath(folder, baseName + L'.' + extension);
    for (unsigned long long n = 1; RegularFileExists(candidate); ++n)
        candidate = JoinPath(folder, baseName + L'_' + std::to_wstring(n) + L'.' + extension);
    return candidate;
}

std::wstring OutputPathFor(const std::wstring& folder, const std::wstring& baseName,
                           const std::wstring& extension, bool overwriteFiles) {
    if (overwriteFiles) return JoinPath(folder, baseName + L'.' + extension);
    return UniqueOutputPath(folder, baseName, extension);
}
