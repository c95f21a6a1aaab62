#pragma once
// Unbuffered file input and output on open files.
#include <cstdint>

#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/status.h"

namespace kv {

// Names an open file; 0 = none.
using FileHandle = std::int16_t;

constexpr std::uint32_t kFileCreate = 0x008;
constexpr std::uint32_t kFileReadWrite = 0x100;
constexpr std::uint32_t kFileRead = 0x200;
constexpr std::uint32_t kFileWrite = 0x400;

constexpr std::int16_t kFromStart = 0;
constexpr std::int16_t kFromCurrent = 1;
constexpr std::int16_t kFromEnd = 2;

// Four-character Finder codes: accepted and not recorded on this platform.
using FourCharCode = std::uint32_t;
constexpr FourCharCode MakeFourCC(const char (&s)[5]) {
    return (FourCharCode(std::uint8_t(s[0])) << 24) | (FourCharCode(std::uint8_t(s[1])) << 16) |
           (FourCharCode(std::uint8_t(s[2])) << 8) | FourCharCode(std::uint8_t(s[3]));
}

// The calls that take a Failure fill it in when their system call failed (the errno, and the
// cause it stands for), so that a caller that only learns "failed" from a layer built on them
// can still say why; it is left alone when the call succeeds or refuses before any system call.
Status FileOpen(const FileRef& file, std::uint32_t mode, FileHandle* out, Failure* failure = nullptr);
Status FileOpenInFolder(const FileRef& folder, const PlatformString& name, std::uint32_t mode,
                        FileHandle* out, FourCharCode creator, FourCharCode type, Failure* failure = nullptr);
Status FileClose(FileHandle h, Failure* failure = nullptr);
// Bytes read, or -1 on failure or when the end came first (the bytes that were there are in buffer).
std::int32_t FileRead(FileHandle h, void* buffer, std::int32_t count, std::uint8_t cacheHint);
// Bytes written, or -1 on failure (a short write is a failure, with no system cause).
std::int32_t FileWrite(FileHandle h, const void* buffer, std::int32_t count, Failure* failure = nullptr);
// Asks the kernel to start writing what the file holds to its disk, without waiting: a later
// sync then has less left to wait for. Does nothing for a handle that is not open.
void FileStartWriteBack(FileHandle h);
Status FileGetPos(FileHandle h, std::int32_t* position);
Status FileSetPos(FileHandle h, std::int16_t origin, std::int32_t offset, Failure* failure = nullptr);
// Forces written data to the disk so that a full disk shows before a rename; 0 or a status.
Status FileSync(FileHandle h, Failure* failure = nullptr);
// The open file's length in bytes.
Status FileGetLength(FileHandle h, std::int64_t* length, Failure* failure = nullptr);
// Cuts the open file off at length (or extends it with zeros).
Status FileSetLength(FileHandle h, std::int64_t length, Failure* failure = nullptr);

// A handle for a descriptor opened elsewhere; its owner still closes it (FileClose must not).
// 0 when no handle can name it (too high a number) or fd is not open.
FileHandle FileHandleForDescriptor(int fd);

}  // namespace kv
