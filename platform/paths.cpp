/*
 * Turns paths into checked absolute references, converts between wide strings and UTF-8, and finds
 * the program's resource files. A path from outside is tidied and must exist before it becomes a
 * FileRef; further items are reached by joining one plain name to a folder. Resource lookups first
 * settle on a folder, then look for the name inside it. The override folder is the only shared
 * state, and a mutex guards it.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>
#include <algorithm>

#include "build_info.h"
#include "platform/utf8.h"

namespace kv {

namespace {

// Decodes one UTF-8 character at s[i]; returns U+FFFD (and advances one byte) on a bad one.
char32_t DecodeUtf8(const std::string& s, std::size_t& i) {
    char32_t code = 0;
    const std::size_t length = Utf8CharacterAt(s, i, &code);
    // The callers' loops have no step of their own, so a bad byte must still move i forward or
    // they would never end.
    if (length == 0) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return code;
}

bool Exists(const std::string& path, struct stat* st = nullptr) {
    struct stat local {};
    return ::stat(path.c_str(), st ? st : &local) == 0;
}

Status StatStatus(const std::string& path) {
    // stat would see only the part before an embedded NUL and might report on another item.
    if (path.empty() || path.find('\0') != std::string::npos) return kFnfErr;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return StatusFromErrno(errno);
    return kNoErr;
}

std::string LastComponent(const std::string& path) {
    if (path == "/") return "/";
    // Relies on a tidy path: "/a/b" gives "b", but a trailing slash would give an empty name.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path) {
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    // The parent of "/a" is the root, where cutting at the slash would leave an empty string.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsPlainName(const PlatformString& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::mutex gOverrideMutex;
std::string gResourcesOverride;

}  // namespace

std::string TidyPath(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        // For "//a/./b/" the parts are "a", ".", "b" and an empty one after the last slash; the
        // second and the last are dropped, which gives "/a/b".
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = j;
    }
    return out.empty() ? "/" : out;
}

std::optional<PlatformString> ToPlatformString(const std::wstring& s) {
    std::string out;
    out.reserve(s.size());
    for (wchar_t wc : s) {
        const auto c = static_cast<char32_t>(wc);
        // None of these can stand in a valid UTF-8 path. The whole text is refused, since dropping
        // one character could name a different file.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        AppendUtf8(out, c);
    }
    return out;
}

std::wstring FromPlatformString(const PlatformString& s) {
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out += static_cast<wchar_t>(DecodeUtf8(s, i));
    return out;
}

std::size_t Utf16Length(const PlatformString& s) {
    std::size_t units = 0;
    // U+1D11E counts as 2 units though it takes four bytes; a malformed byte counts as 1.
    for (std::size_t i = 0; i < s.size();) units += DecodeUtf8(s, i) >= 0x10000 ? 2 : 1;
    return units;
}

bool PathToFileRef(const std::wstring& path, FileRef* out) {
    const auto platform = ToPlatformString(path);
    if (!platform) return false;
    return PlatformPathToFileRef(*platform, out) == kNoErr;
}

Status PlatformPathToFileRef(const PlatformString& path, FileRef* out) {
    // The leading slash must be checked before tidying, because TidyPath would turn "a/b" into
    // "/a/b".
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return kFnfErr;
    const std::string tidy = TidyPath(path);
    if (!Exists(tidy)) return kFnfErr;
    if (out) out->path = tidy;
    return kNoErr;
}

std::optional<PlatformString> FileRefToPlatformPath(const FileRef& ref) {
    if (ref.path.empty()) return std::nullopt;
    return ref.path;
}

Status FileRefName(const FileRef& ref, FileRef* parent, PlatformString* name) {
    // Looked up again because the item may have gone since the reference was made.
    if (const Status st = StatStatus(ref.path); st != kNoErr) return st;
    if (!name) return kParamErr;
    *name = LastComponent(ref.path);
    if (parent) parent->path = ParentOf(ref.path);
    return kNoErr;
}

Status FileRefInFolder(const FileRef& folder, const PlatformString& name, FileRef* out) {
    if (Utf16Length(name) > 256) return kNameTooLongErr;
    if (!IsPlainName(name)) return kBadNameErr;
    struct stat st {};
    // Any failure to reach the folder is reported as not found, whereas for the item itself errno
    // picks the status.
    if (folder.path.empty() || ::stat(folder.path.c_str(), &st) != 0) return kFnfErr;
    if (!S_ISDIR(st.st_mode)) return kDirNotFoundErr;
    const std::string path = folder.path == "/" ? "/" + name : folder.path + "/" + name;
    if (::stat(path.c_str(), &st) != 0) return StatusFromErrno(errno);
    if (out) out->path = path;
    return kNoErr;
}

void SetResourcesFolderOverride(const std::string& folder) {
    std::lock_guard lock(gOverrideMutex);
    gResourcesOverride = folder;
}

Status ResourcesFolderRef(FileRef* out) {
    std::string overrideFolder;
    {
        // Copied under the lock so that the disk lookups below run without holding it.
        std::lock_guard lock(gOverrideMutex);
        overrideFolder = gResourcesOverride;
    }
    std::vector<std::string> candidates;
    if (!overrideFolder.empty()) {
        // An override replaces the search: if that folder is absent, the usual places are not
        // tried.
        candidates.push_back(overrideFolder);
    } else {
        const std::string exe = ExecutableFolder();
        if (!exe.empty()) {
            // Order matters, as the first folder that exists wins: beside the executable, then the
            // share folder next to its own, then the path set at build time.
            candidates.push_back(exe + "/resources");
            candidates.push_back(exe + "/../share/korvanto");
        }
        candidates.push_back(KV_INSTALLED_DATADIR);
    }
    for (const auto& c : candidates) {
        struct stat st {};
        if (::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            char resolved[PATH_MAX];
            // Resolves links and the ".." of the second candidate, so the reference holds a plain
            // absolute path. A candidate that cannot be resolved is passed over.
            if (::realpath(c.c_str(), resolved) == nullptr) continue;
            if (out) out->path = resolved;
            return kNoErr;
        }
    }
    return kFnfErr;
}

Status ResourceFileRef(const PlatformString& name, FileRef* out) {
    FileRef folder;
    if (const Status st = ResourcesFolderRef(&folder); st != kNoErr) return st;
    return FileRefInFolder(folder, name, out);
}

std::optional<std::filesystem::path> ResourcePath(const std::string& name) {
    FileRef ref;
    // The reason is dropped here; callers who need the status use ResourceFileRef.
    if (ResourceFileRef(name, &ref) != kNoErr) return std::nullopt;
    return std::filesystem::path(ref.path);
}

static Status FileRefToSpec(const FileRef& ref, FSSpec* out) {
    if (!out) return kParamErr;
    // Checked once more, although an FSSpec may in general name an item that does not exist.
    if (const Status st = StatStatus(ref.path); st != kNoErr) return st;
    out->path = ref.path;
    return kNoErr;
}

Status ResourceFileSpec(const PlatformString& name, FSSpec* out) {
    FileRef ref;
    if (const Status st = ResourceFileRef(name, &ref); st != kNoErr) return st;
    return FileRefToSpec(ref, out);
}


std::string ExecutableFolder() {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so one byte of the buffer is kept back for it.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // An empty result makes ResourcesFolderRef skip the two places that depend on the executable.
    if (n <= 0) return {};
    buf[n] = '\0';
    return ParentOf(std::string(buf));
}

}  // namespace kv
