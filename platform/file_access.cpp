/*
 * Wraps POSIX descriptors in 16-bit handles and turns the outcome of each system call into a
 * status or a byte count. Both ways of opening by path end in OpenPath, which gives out a handle
 * only for a regular file. The calls on an open file first turn the handle back into a descriptor
 * and refuse one that is not positive. Position and length live in the kernel, so reads, writes
 * and seeks on one handle share a single position.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kv {

namespace {

// Tells the caller (when it asks) why the system call failed, and passes the result through.
template <typename T>
T Failed(T result, Failure* failure) {
    // errno is read only here, so nothing that may change it can come between the failed call and
    // this line. The callers' StatusFromErrno argument only searches a table.
    if (failure) *failure = Failure::FromErrno(errno);
    return result;
}

// A handle is the descriptor plus one, so that 0 stays "no file".
int FdOf(FileHandle h) { return h > 0 ? int(h) - 1 : -1; }

int AccessFlags(std::uint32_t mode) {
    // The first matching bit decides, so kFileReadWrite wins over the two narrower ones. The
    // create bit plays no part here.
    if (mode & kFileReadWrite) return O_RDWR;
    if (mode & kFileRead) return O_RDONLY;
    if (mode & kFileWrite) return O_WRONLY;
    return -1;  // the default access: read and write where allowed, else read
}

Status OpenPath(const std::string& path, std::uint32_t mode, bool create, FileHandle* out, Failure* failure) {
    if (!out) return kParamErr;
    *out = 0;
    // c_str() would end at an embedded NUL, and a shorter path than the one given would be opened.
    if (path.empty() || path.find('\0') != std::string::npos) return kFnfErr;
    int access = AccessFlags(mode);
    // Non-blocking until the regular-file check, so a named pipe can never hang an open.
    int extra = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (create) extra |= O_CREAT;
    int fd = -1;
    if (access == -1) {
        fd = ::open(path.c_str(), O_RDWR | extra, 0666);
        // Only these three errors are worth a second try with less access; ENOENT, for one, is
        // final. A folder opened without O_CREAT gets through this retry and is refused by the
        // regular-file test below.
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR))
            fd = ::open(path.c_str(), O_RDONLY | extra, 0666);
    } else {
        fd = ::open(path.c_str(), access | extra, 0666);
    }
    if (fd < 0) return Failed(StatusFromErrno(errno), failure);
    struct stat st {};
    // The test looks at the open descriptor, not the path, so it judges the very file that was
    // opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotAFileErr;
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return StatusFromErrno(err);
    }
    // The largest handle is 0x7FFF, which stands for descriptor 0x7FFE; one more would not fit in
    // 16 bits.
    if (fd >= 0x7FFF) {
        ::close(fd);
        return kTooManyFilesErr;
    }
    *out = static_cast<FileHandle>(fd + 1);
    return kNoErr;
}

}  // namespace

Status FileOpen(const FileRef& file, std::uint32_t mode, FileHandle* out, Failure* failure) {
    // kFileCreate has no effect here, since create is passed as false; only FileOpenInFolder can
    // make a file.
    return OpenPath(file.path, mode, false, out, failure);
}

Status FileOpenInFolder(const FileRef& folder, const PlatformString& name, std::uint32_t mode,
                        FileHandle* out, FourCharCode /*creator*/, FourCharCode /*type*/, Failure* failure) {
    // Cleared before the checks, so an early refusal also leaves "no file" behind. A null out is
    // refused later, by OpenPath.
    if (out) *out = 0;
    struct stat st {};
    if (folder.path.empty()) return kFnfErr;
    if (::stat(folder.path.c_str(), &st) != 0) return Failed(StatusFromErrno(errno), failure);
    if (!S_ISDIR(st.st_mode)) return kDirNotFoundErr;
    if (Utf16Length(name) > 256) return kErrFSNameTooLong;
    // A name is one item of the folder, never a path out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return kBadNameErr;
    const std::string path = folder.path == "/" ? "/" + name : folder.path + "/" + name;
    const bool create = (mode & kFileCreate) != 0;
    return OpenPath(path, mode, create, out, failure);
}

Status FileClose(FileHandle h, Failure* failure) {
    const int fd = FdOf(h);
    if (fd < 0) return kRefNumErr;
    // Linux releases the descriptor even when close reports an error, so the call must not be
    // repeated: the number may already belong to another file.
    if (::close(fd) != 0) return Failed(StatusFromErrno(errno), failure);
    return kNoErr;
}

std::int32_t FileRead(FileHandle h, void* buffer, std::int32_t count, std::uint8_t /*cacheHint*/) {
    const int fd = FdOf(h);
    if (fd < 0 || count < 0 || (!buffer && count > 0)) return -1;
    auto* p = static_cast<unsigned char*>(buffer);
    std::int32_t done = 0;
    // One read may bring less than was asked: for a count of 10, a first read of 6 leaves 4 for
    // the next round. A count of 0 returns 0 without a system call.
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, std::size_t(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // The file position has still moved past the bytes that were read.
        if (n == 0) return -1;  // the end came before the full count
        done += std::int32_t(n);
    }
    return done;
}

std::int32_t FileWrite(FileHandle h, const void* buffer, std::int32_t count, Failure* failure) {
    const int fd = FdOf(h);
    if (fd < 0 || count < 0 || (!buffer && count > 0)) return -1;
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, std::size_t(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(-1, failure);
        }
        // Without this exit a write that takes nothing would repeat forever.
        if (n == 0) return -1;
        done += std::int32_t(n);
    }
    return done;
}

void FileStartWriteBack(FileHandle h) {
    const int fd = FdOf(h);
    if (fd < 0) return;
    // A hint only: where the file system cannot, the sync does it all.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status FileGetPos(FileHandle h, std::int32_t* position) {
    const int fd = FdOf(h);
    if (fd < 0) return kRefNumErr;
    if (!position) return kParamErr;
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return StatusFromErrno(errno);
    *position = static_cast<std::int32_t>(static_cast<std::uint32_t>(pos & 0xFFFFFFFF));
    return kNoErr;
}

Status FileSetPos(FileHandle h, std::int16_t origin, std::int32_t offset, Failure* failure) {
    const int fd = FdOf(h);
    if (fd < 0) return kRefNumErr;
    int whence;
    switch (origin) {
    case kFromStart: whence = SEEK_SET; break;
    case kFromCurrent: whence = SEEK_CUR; break;
    case kFromEnd: whence = SEEK_END; break;
    default: return kParamErr;
    }
    // The offset is signed: -128 from the end lands 128 bytes before it. A target before the start
    // fails with EINVAL and gives kParamErr.
    if (::lseek(fd, off_t(offset), whence) < 0) return Failed(StatusFromErrno(errno), failure);
    return kNoErr;
}

Status FileSync(FileHandle h, Failure* failure) {
    const int fd = FdOf(h);
    if (fd < 0) return kRefNumErr;
    // EINVAL and EROFS mean the file cannot be synced at all, which counts as success here.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return Failed(StatusFromErrno(errno), failure);
    return kNoErr;
}

Status FileGetLength(FileHandle h, std::int64_t* length, Failure* failure) {
    const int fd = FdOf(h);
    if (fd < 0) return kRefNumErr;
    if (!length) return kParamErr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failed(StatusFromErrno(errno), failure);
    *length = std::int64_t(st.st_size);
    return kNoErr;
}

Status FileSetLength(FileHandle h, std::int64_t length, Failure* failure) {
    const int fd = FdOf(h);
    if (fd < 0) return kRefNumErr;
    if (length < 0) return kParamErr;
    // The file position stays where it was. After a cut from 100 bytes to 40, a write at position
    // 100 would leave zeros in between, so seek first.
    if (::ftruncate(fd, off_t(length)) != 0) return Failed(StatusFromErrno(errno), failure);
    return kNoErr;
}

FileHandle FileHandleForDescriptor(int fd) {
    if (fd < 0 || fd >= 0x7FFF) return 0;
    return static_cast<FileHandle>(fd + 1);
}

}  // namespace kv
