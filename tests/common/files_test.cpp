#include "common/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "common/errors.h"
#include "common/memory.h"
#include "support/test_support.h"

// The out-of-memory test asks for an impossible allocation; the address sanitizer then has to
// return null like the ordinary allocator instead of stopping the program.
#if defined(__SANITIZE_ADDRESS__)
#define ZONE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZONE_ASAN 1
#endif
#endif
#ifdef ZONE_ASAN
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Writes past the size make the write fail instead of stopping the process.
void LimitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = bytes;
    limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

bool IsFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

TEST(WholeFiles, LoadWholeFileAddsAZeroByteAfterTheData) {
    ScratchDir dir;
    const std::string contents[] = {"", "abc", std::string("a\0b", 3)};
    for (const std::string& content : contents) {
        WriteTextFile(dir.File("f"), content);
        char* buffer = nullptr;
        int length = LoadWholeFile(dir.File("f").c_str(), &buffer);
        ASSERT_EQ(length, static_cast<int>(content.size()));
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), content);
        EXPECT_EQ(buffer[length], '\0');
        std::free(buffer);
    }
}

TEST(WholeFiles, MissingFilesAndFolders) {
    ScratchDir dir;
    const std::string missing = dir.File("missing.bsp");
    void* buffer = &buffer;
    EXPECT_EQ(TryLoadWholeFile(missing.c_str(), &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    buffer = &buffer;
    EXPECT_EQ(TryLoadWholeFile(dir.path().c_str(), &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(FileReadable(missing.c_str()), 0);
    EXPECT_EQ(FileReadable(dir.path().c_str()), 0);
    WriteTextFile(dir.File("present"), "x");
    EXPECT_EQ(FileReadable(dir.File("present").c_str()), 1);

    EXPECT_FATAL(LoadWholeFile(missing.c_str(), &buffer),
                 "Error opening " + missing + ": No such file or directory");
    EXPECT_FATAL(LoadWholeFile(dir.path().c_str(), &buffer),
                 "Error opening " + dir.path() + ": Is a directory");
    EXPECT_FATAL(OpenForWriting(dir.File("no/such/folder").c_str()),
                 "Error opening " + dir.File("no/such/folder") + ": No such file or directory");
}

TEST(WholeFiles, SaveWholeFileWritesExactlyTheBytes) {
    ScratchDir dir;
    const std::string data("zmap\0\1\2", 7);
    SaveWholeFile(dir.File("out.bin").c_str(), data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(ReadTextFile(dir.File("out.bin")), data);
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.bin"});
}

TEST(Streams, ShortReadsAndWritesAreFatal) {
    ScratchDir dir;
    WriteTextFile(dir.File("three"), "abc");
    FILE* stream = OpenForReading(dir.File("three").c_str());
    char buffer[8];
    EXPECT_FATAL(ReadExactly(stream, buffer, 5), "File read failure");
    std::fclose(stream);

    FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FATAL(WriteExactly(full, "abcd", 4), "File write failure: No space left on device");
    std::fclose(full);
}

TEST(Streams, StreamLengthKeepsThePosition) {
    ScratchDir dir;
    WriteTextFile(dir.File("ten"), "0123456789");
    FILE* stream = OpenForReading(dir.File("ten").c_str());
    std::fseek(stream, 4, SEEK_SET);
    EXPECT_EQ(StreamLength(stream), 10);
    EXPECT_EQ(std::ftell(stream), 4);
    std::fclose(stream);
}

TEST(FileTimes, ModifiedTimeOrMinusOne) {
    ScratchDir dir;
    WriteTextFile(dir.File("f"), "x");
    utimbuf times{1000000000, 1234567890};
    ASSERT_EQ(utime(dir.File("f").c_str(), &times), 0);
    EXPECT_EQ(FileModifiedTime(dir.File("f").c_str()), 1234567890);
    EXPECT_EQ(FileModifiedTime(dir.File("missing").c_str()), -1);
}

TEST(Directories, MakeDirectory) {
    ScratchDir dir;
    MakeDirectory(dir.File("new").c_str());
    EXPECT_TRUE(IsFolder(dir.File("new")));
    MakeDirectory(dir.File("new").c_str());  // exists already: quiet
    EXPECT_FATAL(MakeDirectory(dir.File("no/parent").c_str()),
                 "mkdir " + dir.File("no/parent") + ": No such file or directory");
    WriteTextFile(dir.File("plain"), "x");
    EXPECT_FATAL(MakeDirectory(dir.File("plain").c_str()),
                 "mkdir " + dir.File("plain") + ": File exists");
}

TEST(Directories, CreateDirectoriesForPathMakesEveryFolderButNotTheFile) {
    ScratchDir dir;
    CreateDirectoriesForPath(dir.File("a/b/c.txt").c_str());
    EXPECT_TRUE(IsFolder(dir.File("a")));
    EXPECT_TRUE(IsFolder(dir.File("a/b")));
    EXPECT_FALSE(FileExists(dir.File("a/b/c.txt")));
    // A backslash separates too; a trailing separator names its folder.
    CreateDirectoriesForPath((dir.path() + "/x\\y/").c_str());
    EXPECT_TRUE(IsFolder(dir.File("x\\y")));
    EXPECT_TRUE(IsFolder(dir.File("x")));
}

TEST(Directories, CopyFileCreatingPath) {
    ScratchDir dir;
    WriteTextFile(dir.File("source"), std::string("\0bytes\xff", 7));
    CopyFileCreatingPath(dir.File("source").c_str(), dir.File("deep/er/copy").c_str());
    EXPECT_EQ(ReadTextFile(dir.File("deep/er/copy")), std::string("\0bytes\xff", 7));
}

TEST(AtomicOutputs, TheTargetAppearsOnlyWhenFinished) {
    ScratchDir dir;
    const std::string target = dir.File("map.bsp");
    WriteTextFile(target, "old");
    AtomicOutput output;
    BeginAtomicOutput(output, target.c_str());
    WriteExactly(output.stream, "new contents", 12);
    std::fflush(output.stream);
    EXPECT_EQ(ReadTextFile(target), "old");
    EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);  // the target and the temporary file
    FinishAtomicOutput(output);
    EXPECT_EQ(ReadTextFile(target), "new contents");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"map.bsp"});
}

TEST(AtomicOutputs, AbandonedOutputLeavesNothing) {
    ScratchDir dir;
    AtomicOutput output;
    BeginAtomicOutput(output, dir.File("map.prt").c_str());
    WriteExactly(output.stream, "PRT1", 4);
    AbandonAtomicOutput(output);
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST(AtomicOutputs, ReplacedFilesKeepPermissionsAndLinksArePreserved) {
    ScratchDir dir;
    const std::string target = dir.File("kept.bsp");
    WriteTextFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    SaveWholeFile(target.c_str(), "new", 3);
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    ASSERT_EQ(symlink(target.c_str(), dir.File("link.bsp").c_str()), 0);
    SaveWholeFile(dir.File("link.bsp").c_str(), "via link", 8);
    EXPECT_EQ(ReadTextFile(target), "via link");
    ASSERT_EQ(lstat(dir.File("link.bsp").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    SaveWholeFile(dir.File("fresh").c_str(), "x", 1);
    mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(stat(dir.File("fresh").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

TEST(AtomicOutputs, MissingFolderIsReportedWithTheTargetName) {
    ScratchDir dir;
    AtomicOutput output;
    const std::string target = dir.File("no/map.bsp");
    EXPECT_FATAL(BeginAtomicOutput(output, target.c_str()),
                 "Error opening " + target + ": No such file or directory");
    errno = 0;
    EXPECT_FALSE(TryBeginAtomicOutput(output, target.c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(output.stream, nullptr);
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
    const std::string too_long(2000, 'n');
    EXPECT_FALSE(TryBeginAtomicOutput(output, (dir.path() + "/" + too_long).c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(AtomicOutputs, AFatalErrorWhileWritingRemovesTheTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.File("map.lin");
    WriteTextFile(target, "previous");
    EXPECT_EXIT(
        {
            AtomicOutput output;
            BeginAtomicOutput(output, target.c_str());
            WriteExactly(output.stream, "half", 4);
            FatalError("numfaces == MAX_MAP_FACES");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadTextFile(target), "previous");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"map.lin"});
}

TEST(AtomicOutputs, AFailedWriteLeavesTheTargetUntouched) {
    ScratchDir dir;
    const std::string target = dir.File("big.bin");
    WriteTextFile(target, "previous");
    std::string data(256 * 1024, 'z');
    // The file size limit makes the disk "full" after 16 KiB.
    EXPECT_EXIT(
        {
            LimitFileSize(16 * 1024);
            SaveWholeFile(target.c_str(), data.data(), static_cast<int>(data.size()));
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadTextFile(target), "previous");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"big.bin"});
}

TEST(Memory, ExhaustionIsFatalWithTheSizeAndPurpose) {
    const size_t impossible = SIZE_MAX / 4;
    EXPECT_FATAL(AllocateOrFail(impossible, "test"),
                 "Out of memory: " + std::to_string(impossible) + " bytes for test");
    void* memory = AllocateOrFail(0, "empty");
    EXPECT_NE(memory, nullptr);
    std::free(memory);
}

}  // namespace
