#pragma once
// Files that live only for one step of a run: created with a unique name that nobody else can
// have taken (O_EXCL), and removed by their owner on every way out.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace kv {

// The folder for temporary files: $TMPDIR when it names a folder, otherwise /tmp.
// Empty when neither exists.
std::string TemporaryFolder();

// Creates a new, empty regular file folder/prefix + random part + suffix, readable and writable
// as any newly created file would be (the umask applies). Empty on failure; errno tells why.
std::string CreateUniqueFile(const std::string& folder, const std::string& prefix,
                             const std::string& suffix);

// A file made by CreateUniqueOpenFile: its path and the descriptor it was created with, open
// for reading and writing.
struct CreatedFile {
    std::string path;
    UniqueFd fd;
};
// The same file as CreateUniqueFile makes, kept open. nullopt on failure; errno tells why.
std::optional<CreatedFile> CreateUniqueOpenFile(const std::string& folder, const std::string& prefix,
                                                const std::string& suffix);

// The part of a temporary name that tells which process owns the file: prefix + pid + "-".
// Names made with it can be recognised by RemoveOrphans once their owner is gone.
std::string OwnedPrefix(const std::string& prefix);

// Removes the regular files in folder named OwnedPrefix(prefix) + ... whose owning process no
// longer exists (a run that was killed). Files of live processes, and names of any other form,
// stay. Returns how many were removed.
std::size_t RemoveOrphans(const std::string& folder, const std::string& prefix);

// Owns one file path and removes the file when it goes out of scope.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    ~TempFile() { Remove(); }
    TempFile(TempFile&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A new file in TemporaryFolder() named OwnedPrefix(prefix) + random part + suffix;
    // nullopt when it cannot be made.
    static std::optional<TempFile> Create(const std::string& prefix, const std::string& suffix = {});

    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }
    // Removes the file now (also when something else created it again under this name).
    void Remove();
    // Gives up ownership: the file stays.
    std::string Release();

private:
    std::string m_path;
};

}  // namespace kv
