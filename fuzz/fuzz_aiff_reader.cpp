// Feeds arbitrary bytes to the AIFF reader as a file and reads all of its samples.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/aiff_reader.h"

using namespace kv;

namespace {

// One in-memory file for the whole run, rewritten for every input.
int InputFile() {
    static const int fd = memfd_create("kv_fuzz_aiff", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = InputFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    AiffReader reader;
    if (reader.Open(FileRef{"/proc/self/fd/" + std::to_string(fd)}) != kNoErr) return 0;
    const AiffFormat* format = reader.Format();
    if (!format || reader.DataSize() == 0) __builtin_trap();

    // Read the sample data in odd-sized pieces, as far as the header claims it goes.
    std::vector<std::uint8_t> buffer(4099);
    std::uint64_t remaining = reader.DataSize();
    while (remaining > 0) {
        const auto want = static_cast<std::int32_t>(remaining < buffer.size() ? remaining : buffer.size());
        const std::int32_t got = reader.ReadSamples(buffer.data(), want);
        if (got < 0 || got > want) __builtin_trap();
        if (got < want) break;
        remaining -= static_cast<std::uint64_t>(got);
    }
    reader.Close();
    if (reader.Format() != nullptr) __builtin_trap();
    return 0;
}
