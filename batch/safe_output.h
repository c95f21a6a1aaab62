#pragma once
// A result is written beside its final place under a temporary name and moved there only once
// it is complete and on the disk. Until then whatever the final path holds (an older result,
// or the very source being converted) stays untouched; a failed write leaves nothing behind.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_access.h"
#include "platform/unique_fd.h"

namespace kv {

class PendingOutput {
public:
    // Creates the empty temporary file in folder (a UTF-8 path); suffix ends its name, the
    // owning process's number is part of it.
    // nullopt when the folder does not take a new file (errno tells why).
    static std::optional<PendingOutput> Begin(const std::string& folder, const std::string& suffix);

    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&& other) noexcept;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput() { Discard(); }

    const std::string& folder() const { return m_folder; }
    // The temporary file's name within folder() and its full path.
    const std::string& name() const { return m_name; }
    std::string path() const;
    // Current size of the temporary file; -1 when it is gone.
    std::int64_t Size() const;
    // The file as it was created, open for writing from its start until it is synced; 0 once
    // it is closed.
    FileHandle handle() const { return FileHandleForDescriptor(m_fd.get()); }
    // False once the open file lost its name: it, or its folder, was removed meanwhile.
    bool StillNamed() const;

    // Starts writing the finished file's data to the disk and returns at once; Sync then waits
    // for less. A hint only: nothing fails here that Sync would not report.
    void StartSync();
    // Flushes the file to the disk through the descriptor it was created with, and closes it,
    // once; Commit does it when it was not done before. A writer that opened path() itself
    // wrote into that same file; none may put another file under the name. Results of a run
    // may be synced in parallel and moved into place afterwards. A failed sync stays failed.
    bool Sync();
    // Flushes the file to the disk unless Sync did, and moves it to finalPath, which must lie in folder().
    // With replace, an existing file there is replaced in one step; without, the move fails
    // (errno EEXIST) when something appeared there meanwhile. On success the temporary name is
    // gone; on failure the temporary file is still owned and removed by Discard or destruction.
    bool Commit(const std::string& finalPath, bool replace);
    // Removes the temporary file, if it is still there.
    void Discard();

private:
    PendingOutput(std::string folder, std::string name, UniqueFd fd)
        : m_folder(std::move(folder)), m_name(std::move(name)), m_fd(std::move(fd)) {}

    std::string m_folder;
    std::string m_name;  // empty once committed or discarded
    UniqueFd m_fd;       // closed once synced
    bool m_synced = false;
    int m_syncError = 0;  // errno of a failed sync
};

// Pending files are named this prefix + owner (OwnedPrefix) + random part + the suffix.
constexpr const char* kPendingOutputPrefix = ".kv-";

}  // namespace kv
