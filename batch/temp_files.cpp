/*
 * Picks a folder for temporary files, creates uniquely named files in it, and clears away those
 * whose owning process is gone. TempFile::Create joins TemporaryFolder, the pid-bearing
 * OwnedPrefix and a random part, and open with O_EXCL decides whether the name is free.
 * RemoveOrphans parses the same prefix, pid and dash, so the form written and the form read must
 * change together.
 */
#include "batch/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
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
                                                const std::string& suffix) {
    // A slash could lead into another folder, and a NUL would cut the path short at c_str().
    if (folder.empty() || folder.find('\0') != std::string::npos || prefix.find('/') != std::string::npos ||
        prefix.find('\0') != std::string::npos || suffix.find('/') != std::string::npos ||
        suffix.find('\0') != std::string::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string start = (folder == "/" ? std::string("/") : folder + "/") + prefix;
    // Enough tries that only a folder full of such names runs out of them.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        CreatedFile file;
        file.path = start + RandomPart() + suffix;
        // Created with the usual permissions (the umask applies), as any new file would be.
        file.fd = UniqueFd(::open(file.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (file.fd) return file;
        // Only a taken name is worth another try; a missing folder or a refused permission would
        // fail again with any name.
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

std::string CreateUniqueFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix) {
    std::optional<CreatedFile> file = CreateUniqueOpenFile(folder, prefix, suffix);
    return file ? std::move(file->path) : std::string();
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
        // The bound stops the value at 999999999 at most, which fits a 32-bit pid_t; a longer
        // number leaves a digit where the dash must be and is skipped below.
        long pid = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000) pid = pid * 10 + (name[i++] - '0');
        // kill treats 0 and negative numbers as process groups, so they must not get that far.
        if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid <= 0 || pid == long(self)) continue;
        // Signal 0 only asks whether the process exists. EPERM means it lives under another user,
        // so ESRCH alone marks an orphan.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        // The entry itself is examined, not what it links to, so symbolic links stay.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        Remove();
        m_path = std::move(other.m_path);
        // A moved-from string may still hold text; without the clear, two objects could remove the
        // same file.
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
