#pragma once
// Hands each fuzz input to the file layer as a real file: an in-memory file reached through
// its /proc/self/fd path, rewritten for every input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

class FuzzInputFile {
public:
    FuzzInputFile() {
        m_fd = memfd_create("kv-fuzz-input", 0);
        if (m_fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        m_ref.path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~FuzzInputFile() { ::close(m_fd); }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    const kv::FileRef& hold(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(m_fd, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(m_fd, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += std::size_t(n);
        }
        return m_ref;
    }

private:
    int m_fd = -1;
    kv::FileRef m_ref;
};
