#pragma once
// A source opened once. The checks (a plain file this process may read), the header probe and
// the read all go through the one descriptor, so they see the same file even when its name is
// given to another one meanwhile.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "batch/batch_run.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"

namespace kv {

class MidiByteStream;

// Why a source cannot be read at all: SourceNotFound, SourceUnreadable, or NotStandardMidi
// with FailureCause::NotAFile for anything other than a plain file. The failure's detail stays
// empty: the cause's own words say it.
struct SourceRefusal {
    FileResult result = FileResult::SourceNotFound;
    Failure failure{FailureCause::NotFound, 0, {}};
};

class SourceFile {
public:
    // Files up to this size are read whole, in as few reads as it takes; larger ones are read
    // block by block from the descriptor, which stays open.
    static constexpr std::size_t kWholeReadLimit = std::size_t(16) << 20;

    // Opens the source without waiting (a named pipe cannot stall it) and, when it is a plain
    // file, reads it. nullopt with *refusal filled when it cannot be read.
    static std::optional<SourceFile> Open(const std::filesystem::path& path, SourceRefusal* refusal);

    SourceFile(SourceFile&&) noexcept = default;
    SourceFile& operator=(SourceFile&&) noexcept = default;

    // The path as messages name the file.
    const std::string& name() const { return m_name; }
    // True when the whole file is held in memory (bytes()), false when it is read from the
    // descriptor.
    bool held() const { return m_fd.get() < 0; }
    const std::uint8_t* bytes() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }

    // Points the read stream at the file's first byte. False when the file cannot be read.
    bool OpenStream(MidiByteStream& stream) const;

private:
    explicit SourceFile(std::string name) : m_name(std::move(name)) {}
    // Reads the file whole; false when it turned out too large to hold.
    bool ReadWhole(int fd, std::size_t expected);

    std::string m_name;
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_size = 0;
    UniqueFd m_fd;  // open only for a file too large to hold
};

}  // namespace kv
