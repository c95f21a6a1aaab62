#include "batch/safe_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "batch/temp_files.h"

namespace kv {

namespace {

// Moves from to to unless to exists, in one step where the file system allows it; 0, or the
// errno of the failure (EEXIST when something is there).
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // No atomic no-replace move here: a hard link fails on an existing name as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The folder that holds path.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes a rename in folder durable: without it a power cut may bring back the old name.
void SyncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot sync a folder (EINVAL); the move has happened all the same.
    if (fd) (void)::fsync(fd.get());
}

// Gives the new file what the user set on the one it replaces: owner and group first (a change
// of owner clears set-id bits), then the mode, then the extended attributes, ACLs among them
// (system.posix_acl_access). What this user may not set stays as a new file of theirs has it.
void TakeOverMetadata(const std::string& original, const struct stat& st, int fd) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
    (void)::fchmod(fd, st.st_mode & 07777);
    const ssize_t listSize = ::llistxattr(original.c_str(), nullptr, 0);
    if (listSize <= 0) return;
    std::vector<char> names(std::size_t(listSize) + 1);
    const ssize_t got = ::llistxattr(original.c_str(), names.data(), names.size() - 1);
    if (got <= 0) return;
    std::vector<char> value;
    for (std::size_t i = 0; i < std::size_t(got);) {
        const char* name = names.data() + i;
        i += std::strlen(name) + 1;
        const ssize_t size = ::lgetxattr(original.c_str(), name, nullptr, 0);
        if (size < 0) continue;
        value.resize(std::size_t(size) + 1);
        const ssize_t read = ::lgetxattr(original.c_str(), name, value.data(), value.size());
        if (read < 0) continue;
        (void)::fsetxattr(fd, name, value.data(), std::size_t(read), 0);
    }
}

// Claim names: the result's own name where it fits, a digest of it where it would not.
std::string ClaimName(const std::string& resultName) {
    constexpr std::size_t kRoom = 255 - 10;  // NAME_MAX less the prefix
    if (resultName.size() <= kRoom) return kResultClaimPrefix + resultName;
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : resultName) hash = (hash ^ c) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "#%016llx", (unsigned long long)hash);
    return kResultClaimPrefix + std::string(text);
}

std::mutex gSweptMutex;
std::set<std::string> gSwept;

}  // namespace

void SweepFolderOnce(const std::string& folder) {
    if (folder.empty()) return;
    {
        const std::lock_guard<std::mutex> lock(gSweptMutex);
        if (!gSwept.insert(folder).second) return;
    }
    RemoveOrphans(folder, kPendingOutputPrefix);
    RemoveOrphans(folder, kRenderPartPrefix);
    RemoveUnheld(folder, kResultClaimPrefix);
}

void NewSweepRound() {
    const std::lock_guard<std::mutex> lock(gSweptMutex);
    gSwept.clear();
}

ResultClaim::Outcome ResultClaim::Take(const std::string& folder, const std::string& resultName,
                                       std::optional<ResultClaim>* out) {
    if (out) out->reset();
    if (folder.empty() || resultName.empty() || resultName.find('/') != std::string::npos) return Outcome::None;
    const std::string path = (folder == "/" ? std::string("/") : folder + "/") + ClaimName(resultName);
    // A sweep may take a claim away between its creation and its lock: then it is made again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
        if (!fd) return Outcome::None;
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return Outcome::None;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Outcome::Elsewhere : Outcome::None;
        if (::lstat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) continue;
        if (out) out->emplace(ResultClaim(path, std::move(fd)));
        return Outcome::Ours;
    }
    return Outcome::None;
}

void ResultClaim::Release() {
    // Removed while still held, so no other run can take up the name meanwhile and lose it.
    if (!m_path.empty() && m_fd) ::unlink(m_path.c_str());
    m_path.clear();
    m_fd.Reset();
}

std::optional<PendingOutput> PendingOutput::Begin(const std::string& folder, const std::string& suffix,
                                                  Failure* failure) {
    SweepFolderOnce(folder);
    std::optional<CreatedFile> file = CreateUniqueOpenFile(folder, OwnedPrefix(kPendingOutputPrefix), suffix, failure);
    if (!file) return std::nullopt;
    HoldAsLive(file->fd.get());
    const auto slash = file->path.rfind('/');
    PendingOutput pending(folder, file->path.substr(slash + 1), std::move(file->fd));
    // The writer needs a handle for it.
    if (pending.handle() == 0) {
        if (failure) *failure = Failure::FromErrno(EMFILE);
        return std::nullopt;
    }
    return pending;
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)), m_fd(std::move(other.m_fd)),
      m_synced(other.m_synced), m_syncError(other.m_syncError), m_writeProtected(other.m_writeProtected) {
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
        m_writeProtected = other.m_writeProtected;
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

bool PendingOutput::Sync(Failure* failure) {
    const int err = SyncError();
    if (err != 0 && failure) *failure = Failure::FromErrno(err);
    return err == 0;
}

int PendingOutput::SyncError() {
    if (m_name.empty()) return ENOENT;
    if (m_synced) return 0;
    if (m_syncError == 0) {
        if (!m_fd)
            m_syncError = EBADF;
        else if (::fsync(m_fd.get()) != 0)
            m_syncError = errno;
    }
    // A failure stays: the system reports a lost write only once, and a retry that then
    // succeeded would let a damaged result take its name. The descriptor stays to hold the
    // file live until it is discarded.
    if (m_syncError != 0) return m_syncError;
    m_synced = true;
    return 0;
}

bool PendingOutput::Commit(const std::string& finalPath, bool replace, Failure* failure) {
    const int err = MoveIntoPlace(finalPath, replace);
    if (err != 0 && failure) *failure = Failure::FromErrno(err);
    return err == 0;
}

int PendingOutput::MoveIntoPlace(const std::string& finalPath, bool replace) {
    m_writeProtected = false;
    struct stat original {};
    const bool replacing = replace && m_fd && !m_name.empty() && ::lstat(finalPath.c_str(), &original) == 0 &&
                           S_ISREG(original.st_mode);
    if (replacing) {
        if ((original.st_mode & 0222) == 0) {
            m_writeProtected = true;
            return EACCES;
        }
        TakeOverMetadata(finalPath, original, m_fd.get());
        // What was taken over must reach the disk with the data.
        if (m_synced && ::fsync(m_fd.get()) != 0) {
            m_syncError = errno;
            m_synced = false;
        }
    }
    if (const int err = SyncError(); err != 0) return err;
    const std::string from = path();
    const int err = replace ? (::rename(from.c_str(), finalPath.c_str()) == 0 ? 0 : errno)
                            : MoveWithoutReplacing(from, finalPath);
    if (err != 0) return err;
    m_name.clear();
    m_fd.Reset();
    SyncFolder(FolderOf(finalPath));
    return 0;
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
