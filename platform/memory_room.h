#pragma once
// Whether memory can still be had, asked before a large allocation that would otherwise fail
// deep inside a library (a synthesiser, a SoundFont, a worker's thread).
#include <sys/mman.h>

#include <cstddef>

namespace kv {

// True when bytes more of memory can be mapped now (under this process's limits).
inline bool RoomFor(std::size_t bytes) {
    void* probe = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, bytes);
    return true;
}

}  // namespace kv
