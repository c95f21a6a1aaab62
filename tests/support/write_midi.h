#pragma once
// Writes into files the way the batch runs do: through a descriptor opened elsewhere. The file
// is opened without truncating it, so what an older, longer file held behind the new end is the
// writer's to cut off.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "engine/engine.h"
#include "platform/file_access.h"

namespace test_write {

// A file opened for reading and writing, created when missing; closed when it goes.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    ~OpenFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    // 0 when the file could not be opened.
    kv::FileHandle handle() const { return m_fd >= 0 ? kv::FileHandleForDescriptor(m_fd) : 0; }

private:
    int m_fd;
};

// Reshapes and writes the engine's song into the file at path.
inline bool writeMidiFile(kv::Engine& engine, const std::string& path, kv::MidiLayout layout,
                          bool syncToDisk = false) {
    const OpenFile file(path);
    return file.ok() && engine.reshapeAndWriteMidiFile(file.handle(), layout, syncToDisk);
}

}  // namespace test_write
