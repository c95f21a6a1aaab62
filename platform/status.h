#pragma once
#include <cstdint>

namespace kv {

// 16-bit result of every platform call: 0 is success.
using Status = std::int16_t;

constexpr Status kNoErr = 0;
constexpr Status kGenericErr = -1;        // FileRead/FileWrite failure, unmakeable name
constexpr Status kNameTooLongErr = -2;    // FileRefInFolder: name over 256 UTF-16 units
constexpr Status kDiskFullErr = -34;
constexpr Status kIoErr = -36;
constexpr Status kBadNameErr = -37;
constexpr Status kEofErr = -39;
constexpr Status kTooManyFilesErr = -42;
constexpr Status kFnfErr = -43;           // no such item
constexpr Status kWriteProtectErr = -44;
constexpr Status kFileBusyErr = -47;
constexpr Status kDupNameErr = -48;
constexpr Status kParamErr = -50;         // missing out place, bad argument
constexpr Status kRefNumErr = -51;        // not an open file
constexpr Status kPermErr = -54;
constexpr Status kMemFullErr = -108;
constexpr Status kDirNotFoundErr = -120;
constexpr Status kNotAFileErr = -1302;
constexpr Status kErrFSNameTooLong = -1410; // FileOpenInFolder: name over 256 UTF-16 units
constexpr Status kProgressProcAborted = -2019; // the user stopped a render

// Maps an errno value to the nearest status, keeping one value per cause (the status column of
// the errno table in platform/failure.cpp).
Status StatusFromErrno(int err);

}  // namespace kv
