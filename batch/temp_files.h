#pragma once
// Files that live only for one step of a run: created with a unique name that nobody else can
// have taken (O_EXCL), and removed by their owner on every way out.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "platform/unique_fd.h"

namespace kv {

// The folder for temporary files: $TMPDIR when it names a folder, otherwise /tmp.
// Empty when neither exists.
std::string TemporaryFolder();

// Creates a new, empty regular file folder/prefix + random part + suffix, readable and writable
// as any newly created file would be (the umask applies). Empty on failure; *failure (when
// given) says why.
std::string CreateUniqueFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix, Failure* failure = nullptr);

// A file made by CreateUniqueOpenFile: its path and the descriptor it was created with, open
// for reading and writing.
struct CreatedFile {
    std::string path;
    UniqueFd fd;
};
// The same file as CreateUniqueFile makes, kept open. nullopt on failure; *failure (when given)
// says why.
std::optional<CreatedFile> CreateUniqueOpenFile(const std::string& folder, const std::string& prefix,
                                                const std::string& suffix, Failure* failure = nullptr);

// The part of a temporary name that tells who owns the file: prefix + pid + "@" + host + "+" +
// place + "~", where host is this machine's name (letters, digits, '-', '_' kept, others as
// '_') and place tells this process's PID namespace and boot apart from others that share
// the host name. Older runs took prefix + pid + "-" only; the '@' keeps them from judging these
// names by a process number that may belong to another namespace or machine.
std::string OwnedPrefix(const std::string& prefix);

// Marks an open file as in use for as long as this descriptor (or a duplicate of it) stays
// open: an exclusive flock, which every process on the folder sees, also across PID namespaces
// and on network file systems that pass locks on. False when the lock is not to be had.
bool HoldAsLive(int fd);

// Files whose owner is not known to be gone are kept this long after their last change.
constexpr long kOrphanAgeSeconds = 24 * 60 * 60;

// Removes the regular files in folder named prefix + ... that are provably stale: nobody holds
// them live (HoldAsLive), and either their owner is a process of this host, PID namespace and
// boot that is gone, or (another host, another namespace, a name of an older run) nothing
// changed them (their modification time) for kOrphanAgeSeconds. Files of live processes, this process's own, and names of
// any other form stay. Needs no room on the disk. Returns how many were removed.
std::size_t RemoveOrphans(const std::string& folder, const std::string& prefix);

// Removes the files in folder named prefix + ... that nobody holds live (HoldAsLive): marks that
// carry no data of their own, which a killed owner leaves behind. Returns how many went.
std::size_t RemoveUnheld(const std::string& folder, const std::string& prefix);

// Owns one file path and removes the file when it goes out of scope.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    // lock: a descriptor of the file that holds it live (HoldAsLive) until the file goes.
    TempFile(std::string path, UniqueFd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}
    ~TempFile() { Remove(); }
    TempFile(TempFile&& other) noexcept : m_path(std::move(other.m_path)), m_lock(std::move(other.m_lock)) {
        other.m_path.clear();
    }
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A new file in TemporaryFolder() named OwnedPrefix(prefix) + random part + suffix;
    // nullopt when it cannot be made; *failure (when given) says why.
    static std::optional<TempFile> Create(const std::string& prefix, const std::string& suffix = {},
                                          Failure* failure = nullptr);

    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }
    // Removes the file now (also when something else created it again under this name).
    void Remove();
    // Gives up ownership: the file stays.
    std::string Release();

private:
    std::string m_path;
    UniqueFd m_lock;
};

}  // namespace kv
