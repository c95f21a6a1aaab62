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
    // owner (OwnedPrefix) is part of it, and it is held live (HoldAsLive) until it is committed
    // or discarded, so no other run's sweep takes it. The first pending file of a run in a folder
    // sweeps that folder first (SweepFolderOnce), which needs no room on the disk.
    // nullopt when the folder does not take a new file; *failure (when given) says why.
    static std::optional<PendingOutput> Begin(const std::string& folder, const std::string& suffix,
                                              Failure* failure = nullptr);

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
    // The file as it was created, open for writing from its start until it is synced; 0 after.
    FileHandle handle() const { return m_synced || m_syncError ? 0 : FileHandleForDescriptor(m_fd.get()); }
    // The same file's descriptor (read and write), for writers that take one; -1 after the sync.
    int descriptor() const { return m_synced || m_syncError ? -1 : m_fd.get(); }
    // False once the open file lost its name: it, or its folder, was removed meanwhile.
    bool StillNamed() const;

    // Starts writing the finished file's data to the disk and returns at once; Sync then waits
    // for less. A hint only: nothing fails here that Sync would not report.
    void StartSync();
    // Flushes the file to the disk through the descriptor it was created with, once; Commit
    // does it when it was not done before. The descriptor stays open only to hold the file live. A writer that opened path() itself
    // wrote into that same file; none may put another file under the name. Results of a run
    // may be synced in parallel and moved into place afterwards. A failed sync stays failed;
    // *failure (when given) says why.
    bool Sync(Failure* failure = nullptr);
    // Flushes the file to the disk unless Sync did, and moves it to finalPath, which must lie in folder().
    // With replace, an existing file there is replaced in one step, and the new file takes the
    // old one's mode, owner and group (as far as this user may set them), and its extended
    // attributes (which hold its ACLs); an original that nobody may write (mode 444) is not
    // replaced (WriteProtected()). Without replace, the move fails (EEXIST) when something
    // appeared there meanwhile. The folder is synced after the move, so the result's name
    // survives a power cut. On success the temporary name is gone; on failure the temporary file
    // is still owned and removed by Discard or destruction, and *failure (when given) says why.
    bool Commit(const std::string& finalPath, bool replace, Failure* failure = nullptr);
    // The last Commit refused to replace an original that nobody may write.
    bool WriteProtected() const { return m_writeProtected; }
    // Removes the temporary file, if it is still there.
    void Discard();

private:
    // 0, or the errno of what failed.
    int MoveIntoPlace(const std::string& finalPath, bool replace);
    int SyncError();
    PendingOutput(std::string folder, std::string name, UniqueFd fd)
        : m_folder(std::move(folder)), m_name(std::move(name)), m_fd(std::move(fd)) {}

    std::string m_folder;
    std::string m_name;  // empty once committed or discarded
    UniqueFd m_fd;       // closed once synced
    bool m_synced = false;
    int m_syncError = 0;  // errno of a failed sync
    bool m_writeProtected = false;
};

// Marks a result as being made, for every run on the folder to see: a hidden, empty file named
// for the result, held live (HoldAsLive) while it lives and removed with it. A run that would
// leave an existing result alone leaves one that another run is making alone as well.
class ResultClaim {
public:
    enum class Outcome {
        Ours,       // the claim is this run's now
        Elsewhere,  // another run holds it: the result is being made
        None,       // no claim could be made here (no room, no permission): nobody is told
    };
    // Claims folder/resultName (a UTF-8 folder path and a name in it).
    static Outcome Take(const std::string& folder, const std::string& resultName, std::optional<ResultClaim>* out);

    ResultClaim(ResultClaim&& other) noexcept : m_path(std::move(other.m_path)), m_fd(std::move(other.m_fd)) {
        other.m_path.clear();
    }
    ResultClaim& operator=(ResultClaim&& other) noexcept {
        if (this != &other) {
            Release();
            m_path = std::move(other.m_path);
            m_fd = std::move(other.m_fd);
            other.m_path.clear();
        }
        return *this;
    }
    ResultClaim(const ResultClaim&) = delete;
    ResultClaim& operator=(const ResultClaim&) = delete;
    ~ResultClaim() { Release(); }

private:
    void Release();
    ResultClaim(std::string path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    std::string m_path;
    UniqueFd m_fd;
};

// Removes what killed runs left in folder (pending results, render parts, claims; see
// RemoveOrphans), the first time a run writes there. NewSweepRound starts a new run's round.
void SweepFolderOnce(const std::string& folder);
void NewSweepRound();

// Pending files are named this prefix + owner (OwnedPrefix) + random part + the suffix.
constexpr const char* kPendingOutputPrefix = ".kv-";
// The partial file of a render written in place carries its owner too.
constexpr const char* kRenderPartPrefix = ".kvrender-";
// Claims are named this prefix + the result's name (or, when that is too long, a digest of it).
constexpr const char* kResultClaimPrefix = ".kv-claim~";

}  // namespace kv
