/*
 * Exercises the handle-based file calls on real files: opening, creating, reading, writing,
 * seeking, and how failures are reported. Each test gets its own empty folder, and content is
 * prepared and checked through plain streams, so the calls under test are not used to judge
 * themselves. A handle of 0 means "not open", and failed opens are expected to leave it so.
 * Handles are closed before a file's content is compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "support/file_size_limit.h"

using namespace kv;

namespace fs = std::filesystem;

class FileAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs that share the temp folder apart. remove_all
        // clears what an earlier run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("kv_fa_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        folder_.path = dir_.string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the test opens the file.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string.
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
    FileRef folder_;
};

TEST_F(FileAccess, CreateOnMissingAndOpenExistingUnchanged) {
    FileHandle h = 0;
    ASSERT_EQ(FileOpenInFolder(folder_, "new.mid", 0x408, &h, MakeFourCC("Zq4k"), MakeFourCC("Midi")), 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(FileWrite(h, "abcdef", 6), 6);
    EXPECT_EQ(FileClose(h), 0);
    EXPECT_EQ(Read("new.mid"), "abcdef");

    // Existing file: opened unchanged, writing starts at 0 over the old content.
    ASSERT_EQ(FileOpenInFolder(folder_, "new.mid", 0x408, &h, 0, 0), 0);
    EXPECT_EQ(FileWrite(h, "XY", 2), 2);
    EXPECT_EQ(FileClose(h), 0);
    EXPECT_EQ(Read("new.mid"), "XYcdef");
}

TEST_F(FileAccess, OpenWithoutCreateOnMissingFailsAndCreatesNothing) {
    // Starts at a non-zero value, so the check for 0 proves that the failed call itself cleared
    // the handle.
    FileHandle h = 7;
    EXPECT_EQ(FileOpenInFolder(folder_, "missing.mid", 0x204, &h, 0, 0), kFnfErr);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(fs::exists(dir_ / "missing.mid"));
    EXPECT_EQ(FileOpen(FileRef{(dir_ / "missing.mid").string()}, 0x204, &h), kFnfErr);
}

TEST_F(FileAccess, NameLengthLimitAndUnsafeNames) {
    FileHandle h = 0;
    EXPECT_EQ(FileOpenInFolder(folder_, std::string(257, 'a'), 0x408, &h, 0, 0), kErrFSNameTooLong);
    // 256 UTF-16 units pass the length test (the file system may still refuse the name).
    EXPECT_NE(FileOpenInFolder(folder_, std::string(256, 'a'), 0x408, &h, 0, 0), kErrFSNameTooLong);
    // Whether a 256-character name opens depends on the file system, so the handle is closed only
    // if there is one.
    if (h) FileClose(h);
    // None of these is a plain name inside the folder: they are empty, name a folder, or hold a
    // slash.
    for (const char* bad : {"", ".", "..", "../escape.mid", "a/b.mid"}) {
        EXPECT_EQ(FileOpenInFolder(folder_, bad, 0x408, &h, 0, 0), kBadNameErr) << bad;
        EXPECT_EQ(h, 0);
    }
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.mid"));
    EXPECT_NE(FileOpenInFolder(FileRef{(dir_ / "nofolder").string()}, "x", 0x408, &h, 0, 0), 0);
}

TEST_F(FileAccess, ShortReadReturnsMinusOneWithBytesAndPositionAtEnd) {
    std::string content(228, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i);
    Write("f.bin", content);
    FileHandle h = 0;
    ASSERT_EQ(FileOpen(FileRef{(dir_ / "f.bin").string()}, 0x204, &h), 0);
    // From 128 only 100 of the 228 bytes are left. Asking for 128 returns -1, yet those 100 bytes
    // are delivered, the rest of the buffer keeps its 0x55 and the position moves to 228. Callers
    // cannot take -1 to mean that nothing was read.
    ASSERT_EQ(FileSetPos(h, kFromStart, 128), 0);
    std::vector<char> buf(128, char(0x55));
    EXPECT_EQ(FileRead(h, buf.data(), 128, 1), -1);
    EXPECT_EQ(std::memcmp(buf.data(), content.data() + 128, 100), 0);
    EXPECT_EQ(buf[100], char(0x55));
    std::int32_t pos = 0;
    EXPECT_EQ(FileGetPos(h, &pos), 0);
    EXPECT_EQ(pos, 228);
    ASSERT_EQ(FileSetPos(h, kFromStart, 0), 0);
    EXPECT_EQ(FileRead(h, buf.data(), 128, 0), 128);
    EXPECT_EQ(FileClose(h), 0);
}

TEST_F(FileAccess, SeekOrigins) {
    Write("f.bin", std::string(50, 'x'));
    FileHandle h = 0;
    ASSERT_EQ(FileOpen(FileRef{(dir_ / "f.bin").string()}, 0x100, &h), 0);
    std::int32_t pos = -1;
    EXPECT_EQ(FileSetPos(h, kFromEnd, 0), 0);
    EXPECT_EQ(FileGetPos(h, &pos), 0);
    EXPECT_EQ(pos, 50);
    // A move relative to the current position: 50 - 20 = 30.
    EXPECT_EQ(FileSetPos(h, kFromCurrent, -20), 0);
    EXPECT_EQ(FileGetPos(h, &pos), 0);
    EXPECT_EQ(pos, 30);
    // An unknown origin and a position before the start are both refused.
    EXPECT_NE(FileSetPos(h, 3, 0), 0);
    EXPECT_NE(FileSetPos(h, kFromStart, -1), 0);
    EXPECT_EQ(FileClose(h), 0);
    // Handle 0 is refused by close and read alike, here even with a null buffer.
    EXPECT_NE(FileClose(0), 0);
    EXPECT_EQ(FileRead(0, nullptr, 1, 0), -1);
}

TEST_F(FileAccess, ReadOnlyHandleRefusesWritesAndFoldersDoNotOpen) {
    Write("f.bin", "abc");
    FileHandle h = 0;
    ASSERT_EQ(FileOpen(FileRef{(dir_ / "f.bin").string()}, 0x204, &h), 0);
    // The write must fail at the call itself, not at the close.
    EXPECT_EQ(FileWrite(h, "zz", 2), -1);
    FileClose(h);
    EXPECT_EQ(Read("f.bin"), "abc");
    EXPECT_NE(FileOpen(folder_, 0x204, &h), 0);
    EXPECT_EQ(h, 0);
}

TEST_F(FileAccess, NamedPipeIsRefusedWithoutBlocking) {
    const std::string fifo = (dir_ / "pipe.mid").string();
    // Both ways of opening have to notice the pipe, also the one that may create files.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FileHandle h = 0;
    // Without a writer an ordinary open would wait for ever.
    EXPECT_EQ(FileOpen(FileRef{fifo}, 0x204, &h), kNotAFileErr);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(FileOpenInFolder(folder_, "pipe.mid", 0x408, &h, 0, 0), kNotAFileErr);
    EXPECT_EQ(h, 0);
}

// A failed call hands back its errno and cause, for callers that only hear "failed" from the
// layers above.
TEST_F(FileAccess, AFailedCallTellsItsCause) {
    FileHandle h = 0;
    ASSERT_EQ(FileOpenInFolder(folder_, "big.bin", kFileCreate | kFileWrite, &h, 0, 0), kNoErr);
    Failure failure;
    const std::vector<char> block(8192, 'x');
    {
        // The block is twice the limit, so the write cannot finish. The limit object lives only
        // for this one write, and the close comes after its scope.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(FileWrite(h, block.data(), std::int32_t(block.size()), &failure), -1);
    }
    EXPECT_EQ(failure.sysErrno, EFBIG);
    EXPECT_EQ(failure.cause, FailureCause::TooLarge);
    EXPECT_EQ(failure.detail, std::strerror(EFBIG));
    EXPECT_EQ(FileClose(h, &failure), kNoErr);
    EXPECT_EQ(failure.sysErrno, EFBIG) << "a call that succeeds leaves it";
    FileHandle none = 0;
    // The slash makes the name invalid, so no system call sets errno and the earlier EFBIG stays.
    // The next open does reach the system and replaces it with ENOENT.
    EXPECT_NE(FileOpenInFolder(folder_, "gone/x", kFileRead, &none, 0, 0, &failure), kNoErr);
    EXPECT_EQ(failure.sysErrno, EFBIG) << "a name refused before any system call is no system failure";
    EXPECT_NE(FileOpen(FileRef{(dir_ / "gone.bin").string()}, kFileRead, &none, &failure), kNoErr);
    EXPECT_EQ(failure.sysErrno, ENOENT);
    EXPECT_EQ(failure.cause, FailureCause::NotFound);
}
