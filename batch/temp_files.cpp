#include "batch/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace kv {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process's umask without changing it (umask() can only be read by setting it).
mode_t CurrentUmask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

}  // namespace

std::string TemporaryFolder() {
    if (const char* env = std::getenv("TMPDIR"); env && *env == '/' && IsFolder(env)) {
        std::string folder(env);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    return IsFolder("/tmp") ? std::string("/tmp") : std::string();
}

std::string CreateUniqueFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix) {
    if (folder.empty() || folder.find('\0') != std::string::npos ||
        prefix.find('/') != std::string::npos || suffix.find('/') != std::string::npos) {
        errno = EINVAL;
        return {};
    }
    std::string pattern = folder == "/" ? std::string("/") : folder + "/";
    pattern += prefix + "XXXXXX" + suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return {};
    // mkstemp makes the file private (0600); a result must look like any other new file.
    ::fchmod(fd, 0666 & ~CurrentUmask());
    ::close(fd);
    return std::string(buffer.data());
}

std::string OwnedPrefix(const std::string& prefix) { return prefix + std::to_string(long(::getpid())) + "-"; }

std::size_t RemoveOrphans(const std::string& folder, const std::string& prefix) {
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir) return 0;
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    const int dirFd = ::dirfd(dir);
    const pid_t self = ::getpid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // prefix, the owner's number, a dash: anything else is not ours to judge.
        std::size_t i = prefix.size();
        long pid = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000) pid = pid * 10 + (name[i++] - '0');
        if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid <= 0 || pid == long(self)) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

std::optional<TempFile> TempFile::Create(const std::string& prefix, const std::string& suffix) {
    std::string path = CreateUniqueFile(TemporaryFolder(), OwnedPrefix(prefix), suffix);
    if (path.empty()) return std::nullopt;
    return TempFile(std::move(path));
}

void TempFile::Remove() {
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

std::string TempFile::Release() {
    std::string path = std::move(m_path);
    m_path.clear();
    return path;
}

}  // namespace kv
