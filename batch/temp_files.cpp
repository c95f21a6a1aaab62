#include "batch/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

namespace kv {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The random part of a name: six letters or digits, as mkstemp makes them.
std::string RandomPart() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), unsigned(::getpid())};
        return std::mt19937_64(seed);
    }();
    // sizeof counts the closing NUL: 62 characters give 63, so the last index is 61.
    std::uniform_int_distribution<int> pick(0, int(sizeof kAlphabet) - 2);
    std::string part(6, 'X');
    for (char& c : part) c = kAlphabet[pick(random)];
    return part;
}

}  // namespace

std::string TemporaryFolder() {
    // A relative TMPDIR is passed over, so the folder never depends on the working directory.
    if (const char* env = std::getenv("TMPDIR"); env && *env == '/' && IsFolder(env)) {
        std::string folder(env);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    return IsFolder("/tmp") ? std::string("/tmp") : std::string();
}

std::optional<CreatedFile> CreateUniqueOpenFile(const std::string& folder, const std::string& prefix,
                                                const std::string& suffix, Failure* failure) {
    const auto fail = [failure](int err) -> std::optional<CreatedFile> {
        if (failure) *failure = Failure::FromErrno(err);
        return std::nullopt;
    };
    if (folder.empty() || folder.find('\0') != std::string::npos || prefix.find('/') != std::string::npos ||
        prefix.find('\0') != std::string::npos || suffix.find('/') != std::string::npos ||
        suffix.find('\0') != std::string::npos)
        return fail(EINVAL);
    const std::string start = (folder == "/" ? std::string("/") : folder + "/") + prefix;
    // Enough tries that only a folder full of such names runs out of them.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        CreatedFile file;
        file.path = start + RandomPart() + suffix;
        // Created with the usual permissions (the umask applies), as any new file would be.
        file.fd = UniqueFd(::open(file.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (file.fd) return file;
        if (errno != EEXIST) return fail(errno);
    }
    return fail(EEXIST);
}

std::string CreateUniqueFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix, Failure* failure) {
    std::optional<CreatedFile> file = CreateUniqueOpenFile(folder, prefix, suffix, failure);
    return file ? std::move(file->path) : std::string();
}

namespace {

// This host's name as it may stand in a file name.
std::string HostPart() {
    char raw[256] = {};
    if (::gethostname(raw, sizeof raw - 1) != 0 || raw[0] == '\0') return "unknown";
    std::string host;
    for (const char* c = raw; *c && host.size() < 64; ++c) {
        // No dot: a temporary name without a suffix has no extension.
        const bool kept = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                          *c == '-' || *c == '_';
        host += kept ? *c : '_';
    }
    return host;
}

// Tells this PID namespace and this boot apart from others under the same host name (a
// container, a machine restarted since): the namespace's inode and the start of the boot id.
std::string PlacePart() {
    char text[48];
    struct stat ns {};
    const unsigned long long inode = ::stat("/proc/self/ns/pid", &ns) == 0 ? (unsigned long long)ns.st_ino : 0;
    std::snprintf(text, sizeof text, "%llx", inode);
    std::string place = text;
    std::string boot;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    std::string hex;
    for (char c : boot)
        if (((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) && hex.size() < 8) hex += c;
    return place + "_" + (hex.empty() ? "0" : hex);
}

// host + "+" + place: who "we" are, apart from the process number.
const std::string& Origin() {
    static const std::string origin = HostPart() + "+" + PlacePart();
    return origin;
}

// Opens a candidate of a sweep without following a link or blocking on a pipe, for writing
// where allowed (some network file systems lock only files open for writing).
UniqueFd OpenToJudge(int dirFd, const char* name) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd(::openat(dirFd, name, O_RDWR | kFlags));
    if (!fd) fd = UniqueFd(::openat(dirFd, name, O_RDONLY | kFlags));
    return fd;
}

// True when the open file is a regular file that nobody holds live; the lock taken for the
// look stays with fd, so the owner cannot take it up meanwhile.
bool Unheld(int fd, struct stat* st) {
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) return false;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Removes name when it is still the file fd has open.
bool RemoveIfSame(int dirFd, const char* name, const struct stat& held) {
    struct stat now {};
    if (::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != held.st_dev ||
        now.st_ino != held.st_ino)
        return false;
    return ::unlinkat(dirFd, name, 0) == 0;
}

bool OlderThanTheAgeBound(const struct stat& st) { return std::time(nullptr) - st.st_mtime > kOrphanAgeSeconds; }

// Walks the regular entries of folder whose names start with prefix.
template <typename Visit>
std::size_t ForEachNamed(const std::string& folder, const std::string& prefix, Visit visit) {
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir) return 0;
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Only regular files are opened to be judged: opening a device may do something.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        struct stat st {};
        if (entry->d_type == DT_UNKNOWN &&
            (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)))
            continue;
        if (visit(::dirfd(dir), entry->d_name, name.substr(prefix.size()))) ++removed;
    }
    return removed;
}

}  // namespace

std::string OwnedPrefix(const std::string& prefix) {
    return prefix + std::to_string(long(::getpid())) + "@" + Origin() + "~";
}

bool HoldAsLive(int fd) {
    // A sweep that looks at the file holds the lock for a moment: wait that out, never longer.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::size_t RemoveOrphans(const std::string& folder, const std::string& prefix) {
    const long self = long(::getpid());
    return ForEachNamed(folder, prefix, [&](int dirFd, const char* name, std::string_view rest) {
        // The owner's number, then '@' and where it ran (this run's form) or '-' (an older run's).
        std::size_t i = 0;
        long pid = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && pid < 100000000) pid = pid * 10 + (rest[i++] - '0');
        if (i == 0 || i >= rest.size() || pid <= 0 || pid == self) return false;
        bool ours = false;  // written on this host, in this PID namespace, since this boot
        if (rest[i] == '@') {
            const std::size_t end = rest.find('~', i + 1);
            if (end == std::string_view::npos) return false;
            ours = rest.substr(i + 1, end - i - 1) == Origin();
        } else if (rest[i] != '-') {
            return false;
        }
        UniqueFd fd = OpenToJudge(dirFd, name);
        struct stat st {};
        if (!fd || !Unheld(fd.get(), &st)) return false;
        // Only here does the owner's number tell whether it lives; elsewhere it names another
        // process, or none, and only the age can tell.
        const bool ownerGone = ours && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (!ownerGone && !OlderThanTheAgeBound(st)) return false;
        return RemoveIfSame(dirFd, name, st);
    });
}

std::size_t RemoveUnheld(const std::string& folder, const std::string& prefix) {
    return ForEachNamed(folder, prefix, [&](int dirFd, const char* name, std::string_view) {
        UniqueFd fd = OpenToJudge(dirFd, name);
        struct stat st {};
        if (!fd || !Unheld(fd.get(), &st)) return false;
        return RemoveIfSame(dirFd, name, st);
    });
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        m_path = std::move(other.m_path);
        m_lock = std::move(other.m_lock);
        other.m_path.clear();
    }
    return *this;
}

std::optional<TempFile> TempFile::Create(const std::string& prefix, const std::string& suffix, Failure* failure) {
    std::optional<CreatedFile> file = CreateUniqueOpenFile(TemporaryFolder(), OwnedPrefix(prefix), suffix, failure);
    if (!file) return std::nullopt;
    HoldAsLive(file->fd.get());
    return TempFile(std::move(file->path), std::move(file->fd));
}

void TempFile::Remove() {
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
    m_lock.Reset();
}

std::string TempFile::Release() {
    std::string path = std::move(m_path);
    m_path.clear();
    m_lock.Reset();
    return path;
}

}  // namespace kv
