#include "batch/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/midi_byte_stream.h"
#include "platform/paths.h"

namespace kv {

namespace {

// The system's errno, worded by its cause alone: the file's line names the file.
SourceRefusal Refusal(FileResult result, int err) {
    return SourceRefusal{result, Failure{CauseOfErrno(err), err, {}}};
}

// A missing source is not found; one that cannot be looked at for another reason is unreadable.
SourceRefusal RefusalOfLook(int err) {
    return Refusal(CauseOfErrno(err) == FailureCause::NotFound ? FileResult::SourceNotFound
                                                               : FileResult::SourceUnreadable,
                   err);
}

SourceRefusal NotAPlainFile() {
    return SourceRefusal{FileResult::NotStandardMidi, Failure{FailureCause::NotAFile, 0, {}}};
}

// The open failed: the name itself says whether it is missing, something other than a plain
// file, or a file this process may not read.
SourceRefusal RefusalOfFailedOpen(const std::string& path, int openError) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return RefusalOfLook(errno);
    if (!S_ISREG(st.st_mode)) return NotAPlainFile();
    return Refusal(FileResult::SourceUnreadable, openError);
}

}  // namespace

std::optional<SourceFile> SourceFile::Open(const std::filesystem::path& path, SourceRefusal* refusal) {
    SourceRefusal ignored;
    SourceRefusal& why = refusal ? *refusal : ignored;
    const std::string& text = path.native();
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) {
        why = Refusal(FileResult::SourceNotFound, ENOENT);
        return std::nullopt;
    }
    // Only what the name shows as a plain file is opened: opening a device can act on it (a
    // tape rewinds when it is closed), and a named pipe would wait for a writer.
    struct stat named {};
    if (::stat(text.c_str(), &named) != 0) {
        why = RefusalOfLook(errno);
        return std::nullopt;
    }
    if (!S_ISREG(named.st_mode)) {
        why = NotAPlainFile();
        return std::nullopt;
    }
    // Non-blocking all the same: what opens may have been put under the name since.
    UniqueFd fd(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        why = RefusalOfFailedOpen(text, errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = Refusal(FileResult::SourceUnreadable, errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = NotAPlainFile();
        return std::nullopt;
    }
    SourceFile file(TidyPath(text));
    const auto expected = std::uint64_t(std::max<off_t>(st.st_size, 0));
    // A descriptor that a handle cannot name is read whole, whatever its size.
    const bool nameable = FileHandleForDescriptor(fd.get()) != 0;
    if ((expected <= kWholeReadLimit || !nameable) && file.ReadWhole(fd.get(), std::size_t(expected))) return file;
    if (!nameable) {
        why = Refusal(FileResult::SourceUnreadable, EMFILE);
        return std::nullopt;
    }
    file.m_bytes.reset();
    file.m_size = 0;
    file.m_fd = std::move(fd);
    return file;
}

bool SourceFile::ReadWhole(int fd, std::size_t expected) {
    // One byte more than the file had when it was opened: a file that grew shows as a full buffer.
    std::size_t capacity = expected + 1;
    std::size_t done = 0;
    try {
        m_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        for (;;) {
            if (done == capacity) {
                if (capacity > kWholeReadLimit) return false;
                const std::size_t larger = capacity * 2;
                auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(larger);
                std::memcpy(grown.get(), m_bytes.get(), done);
                m_bytes = std::move(grown);
                capacity = larger;
            }
            const ssize_t n = ::read(fd, m_bytes.get() + done, capacity - done);
            if (n < 0 && errno == EINTR) continue;
            // A failed read ends the file where it failed, as a block read would.
            if (n <= 0) break;
            done += std::size_t(n);
            // Short of the buffer and as long as the file was: that is its end, no read needed to see it.
            if (done >= expected && done < capacity) break;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_size = done;
    return true;
}

bool SourceFile::OpenStream(MidiByteStream& stream) const {
    if (held()) return stream.openBytes(m_bytes.get(), m_size);
    if (::lseek(m_fd.get(), 0, SEEK_SET) != 0) return false;
    return stream.openHandle(FileHandleForDescriptor(m_fd.get()));
}

}  // namespace kv
