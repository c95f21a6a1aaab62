#include "batch/safe_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "batch/temp_files.h"

namespace kv {

namespace {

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
    std::optional<CreatedFile> file = CreateUniqueOpenFile(folder, OwnedPrefix(kPendingOutputPrefix), suffix);
    if (!file) return std::nullopt;
    const auto slash = file->path.rfind('/');
    PendingOutput pending(folder, file->path.substr(slash + 1), std::move(file->fd));
    // The writer needs a handle for it.
    if (pending.handle() == 0) {
        errno = EMFILE;
        return std::nullopt;
    }
    return pending;
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)), m_fd(std::move(other.m_fd)),
      m_synced(other.m_synced), m_syncError(other.m_syncError) {
    other.m_name.clear();
}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
    if (this != &other) {
        Discard();
        m_folder = std::move(other.m_folder);
        m_name = std::move(other.m_name);
        m_fd = std::move(other.m_fd);
        m_synced = other.m_synced;
        m_syncError = other.m_syncError;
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

bool PendingOutput::StillNamed() const {
    if (m_name.empty()) return false;
    struct stat st {};
    if (m_fd) return ::fstat(m_fd.get(), &st) == 0 && st.st_nlink > 0;
    return ::lstat(path().c_str(), &st) == 0;
}

void PendingOutput::StartSync() {
    if (m_fd && !m_synced) ::sync_file_range(m_fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PendingOutput::Sync() {
    if (m_name.empty()) {
        errno = ENOENT;
        return false;
    }
    if (m_synced) return true;
    if (m_syncError == 0) {
        if (!m_fd)
            m_syncError = EBADF;
        else if (::fsync(m_fd.get()) != 0)
            m_syncError = errno;
        else if (m_fd.Reset() != 0)  // the descriptor's work is done: the move into place goes by name
            m_syncError = errno;
    }
    // A failure stays: the system reports a lost write only once, and a retry that then
    // succeeded would let a damaged result take its name.
    if (m_syncError != 0) {
        m_fd.Reset();
        errno = m_syncError;
        return false;
    }
    m_synced = true;
    return true;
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
    m_fd.Reset();
    m_name.clear();
    m_synced = false;
    m_syncError = 0;
}

}  // namespace kv
