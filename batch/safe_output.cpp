#include "batch/safe_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "batch/temp_files.h"

namespace kv {

namespace {

bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Moves from to to unless to exists, in one step where the file system allows it.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No atomic no-replace move here: a hard link fails on an existing name as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::optional<PendingOutput> PendingOutput::Begin(const std::string& folder, const std::string& suffix) {
    const std::string path = CreateUniqueFile(folder, OwnedPrefix(kPendingOutputPrefix), suffix);
    if (path.empty()) return std::nullopt;
    const auto slash = path.rfind('/');
    return PendingOutput(folder, path.substr(slash + 1));
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)), m_synced(other.m_synced) {
    other.m_name.clear();
}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
    if (this != &other) {
        Discard();
        m_folder = std::move(other.m_folder);
        m_name = std::move(other.m_name);
        m_synced = other.m_synced;
        other.m_name.clear();
    }
    return *this;
}

std::string PendingOutput::path() const {
    if (m_name.empty()) return {};
    return m_folder == "/" ? "/" + m_name : m_folder + "/" + m_name;
}

std::int64_t PendingOutput::Size() const {
    struct stat st {};
    if (m_name.empty() || ::lstat(path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

bool PendingOutput::Sync() {
    if (m_name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!m_synced) m_synced = SyncFile(path());
    return m_synced;
}

bool PendingOutput::Commit(const std::string& finalPath, bool replace) {
    if (!Sync()) return false;
    const std::string from = path();
    const bool moved = replace ? ::rename(from.c_str(), finalPath.c_str()) == 0
                               : MoveWithoutReplacing(from, finalPath);
    if (!moved) return false;
    m_name.clear();
    return true;
}

void PendingOutput::Discard() {
    if (m_name.empty()) return;
    ::unlink(path().c_str());
    m_name.clear();
    m_synced = false;
}

}  // namespace kv
