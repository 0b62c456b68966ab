/*
 * Exercises file handling on a real file system: whole-file loads and saves, streams, folders,
 * outputs written to a temporary file beside the target and renamed into place, and groups of
 * outputs whose renames wait for a common commit. Tests work in scratch folders, and several list
 * the entries afterwards so that a stray temporary file shows as a failure. Conditions that would
 * end or disturb the test process, such as a file size limit, a fatal exit or a mounted tmpfs, are
 * confined to a child process, and the parent then judges what the child printed or left on disk.
 */
#include "common/files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/memory.h"
#include "support/test_support.h"

// The out-of-memory test asks for an impossible allocation; the address sanitizer then has to
// return null like the ordinary allocator instead of stopping the program.
#if defined(__SANITIZE_ADDRESS__)
#define ZONE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Some compilers report the sanitizer by a macro and others through __has_feature. The tests are
// nested because a preprocessor without __has_feature could not parse the call in a joint
// condition.
#define ZONE_ASAN 1
#endif
#endif
#ifdef ZONE_ASAN
// The sanitizer runtime looks this function up by its plain name while it starts, hence the C
// linkage.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Writes past the size make the write fail instead of stopping the process.
void LimitFileSize(rlim_t bytes) {
    // SIGXFSZ ends a process by default; when it is ignored, the write returns an error instead.
    // The hard limit is lowered as well, which an unprivileged process cannot undo, so call this
    // only in a child that is about to end.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = bytes;
    limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

bool IsFolder(const std::string& path) {
    // stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
    // does not.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

TEST(WholeFiles, LoadWholeFileAddsAZeroByteAfterTheData) {
    ScratchDir dir;
    // The explicit length keeps the zero byte and the b behind it, which a plain literal would
    // lose. The empty file must still yield a buffer, as its terminating byte is read below.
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
    // The variable points at itself merely to be non-null, so the null check after the failed load
    // proves that the call cleared it.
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
    // Seven bytes are four letters and the values 0, 1 and 2, so a save that stopped at the zero
    // byte would be caught.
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
    // The file holds three bytes and five are asked for: reaching the end early is an error, not a
    // short result.
    EXPECT_FATAL(ReadExactly(stream, buffer, 5), "File read failure");
    std::fclose(stream);

    // On Linux every write to this device fails as if the disk were full.
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    // Without a buffer the four bytes reach the device inside WriteExactly. With one, the call
    // would succeed and the failure would show only at a later flush or close.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FATAL(WriteExactly(full, "abcd", 4), "File write failure: No space left on device");
    std::fclose(full);
}

TEST(Streams, StreamLengthKeepsThePosition) {
    ScratchDir dir;
    WriteTextFile(dir.File("ten"), "0123456789");
    FILE* stream = OpenForReading(dir.File("ten").c_str());
    // Measuring a stream may involve seeking to its end; starting at 4 shows whether the position
    // is put back.
    std::fseek(stream, 4, SEEK_SET);
    EXPECT_EQ(StreamLength(stream), 10);
    EXPECT_EQ(std::ftell(stream), 4);
    std::fclose(stream);
}

TEST(FileTimes, ModifiedTimeOrMinusOne) {
    ScratchDir dir;
    WriteTextFile(dir.File("f"), "x");
    // The first field is the access time and the second the modification time. They differ so that
    // returning the wrong one fails.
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
    // Only the last folder is made, so a missing parent is fatal. An existing name is accepted
    // only when it is a folder, as the plain file below shows.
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
    // To the file system a backslash is an ordinary character. The walk makes "x" at the backslash
    // and then "x\y" at the slash, so the two are siblings and not nested.
    EXPECT_TRUE(IsFolder(dir.File("x\\y")));
    EXPECT_TRUE(IsFolder(dir.File("x")));
}

TEST(Directories, CopyFileCreatingPath) {
    ScratchDir dir;
    // The zero byte at the start and the 0xFF at the end would expose a copy that treats the
    // content as text.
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
    // The flush puts the new bytes on disk, so the old content read next proves that they went to
    // another file and are not just waiting in the buffer.
    std::fflush(output.stream);
    EXPECT_EQ(ReadTextFile(target), "old");
    EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);  // the target and the temporary file
    FinishAtomicOutput(output);
    EXPECT_EQ(ReadTextFile(target), "new contents");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"map.bsp"});
}

// The pieces follow what the stream still buffered, each whole and in order, empty ones too.
TEST(AtomicOutputs, PiecesFollowTheBufferedWritesInOrder) {
    ScratchDir dir;
    const std::string target = dir.File("map.bsp");
    // 300 KiB is far more than a stream usually buffers, so the small pieces around it would land
    // out of order if buffered and direct writes were mixed up.
    const std::string large(300 * 1024, 'L');
    const OutputPiece pieces[] = {{"head", 4}, {"", 0}, {large.data(), large.size()}, {"tail", 4}};
    AtomicOutput output;
    BeginAtomicOutput(output, target.c_str());
    // These nine bytes are normally still in the stream's buffer when the pieces are written, and
    // they have to reach the file first.
    WriteExactly(output.stream, "buffered|", 9);
    WriteOutputPieces(output, pieces, std::size(pieces));
    FinishAtomicOutput(output);
    EXPECT_EQ(ReadTextFile(target), "buffered|head" + large + "tail");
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
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so the kept mode
    // can be told from a fresh one.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    SaveWholeFile(target.c_str(), "new", 3);
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    ASSERT_EQ(symlink(target.c_str(), dir.File("link.bsp").c_str()), 0);
    // A rename onto the link's own name would replace the link with a plain file. The save has to
    // reach the file behind it, which the lstat below confirms by looking at the link itself.
    SaveWholeFile(dir.File("link.bsp").c_str(), "via link", 8);
    EXPECT_EQ(ReadTextFile(target), "via link");
    ASSERT_EQ(lstat(dir.File("link.bsp").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));

    SaveWholeFile(dir.File("fresh").c_str(), "x", 1);
    // The umask can be read only by setting it, so it is changed and put back at once. With 022
    // the fresh file must have 0666 & ~022 = 0644.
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
    // Cleared first, so that the ENOENT found below must come from the call.
    errno = 0;
    EXPECT_FALSE(TryBeginAtomicOutput(output, target.c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(output.stream, nullptr);
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
    // A part of 2000 characters is beyond the 255 that Linux file systems commonly allow. This
    // error must reach the caller even though temporary names are shortened to fit.
    const std::string too_long(2000, 'n');
    EXPECT_FALSE(TryBeginAtomicOutput(output, (dir.path() + "/" + too_long).c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(AtomicOutputs, AFatalErrorWhileWritingRemovesTheTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.File("map.lin");
    WriteTextFile(target, "previous");
    // The block runs in a child that dies of the fatal error. The folder is shared with the
    // parent, which checks what the child left there.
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
    // 256 KiB against a limit of 16 KiB makes the write fail partway. If the save wrongly
    // succeeded, the child would exit with 0 and miss the expected status 1.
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

// The name of a path's last part.
std::string NameOf(const std::string& path) {
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name.
    return path.substr(path.rfind('/') + 1);
}

// The id of a process that has ended (a child reaped at once).
long DeadProcessId() {
    // The wait matters: until it is reaped, an ended child remains as a zombie, and its id still
    // counts as an existing process.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<long>(child);
}

// A temporary name of the target's output, as a process of that id would make it.
std::string TemporaryNameOfProcess(const std::string& target, long process) {
    // A real output is begun and abandoned just to learn how the name is formed, including how a
    // long one is cut. Only the part from the last mark on is replaced, so map.bsp and process 123
    // give map.bsp.zonetmp.123.7. The target's folder has to exist.
    AtomicOutput output;
    BeginAtomicOutput(output, target.c_str());
    std::string name = output.temporary_path;
    AbandonAtomicOutput(output);
    size_t mark = name.rfind(".zonetmp.");
    return name.substr(0, mark) + ".zonetmp." + std::to_string(process) + ".7";
}

TEST(AtomicOutputs, TemporaryNamesFitTheNameLimitOfTheFileSystem) {
    ScratchDir dir;
    // A name of 255 characters leaves no room for a suffix, so the temporary name must be cut
    // while the finished file still gets its full name.
    for (size_t length : {1, 200, 225, 226, 250, 255}) {
        SCOPED_TRACE(length);
        const std::string target = dir.File(std::string(length, 'n'));
        AtomicOutput output;
        BeginAtomicOutput(output, target.c_str());
        EXPECT_LE(NameOf(output.temporary_path).size(), static_cast<size_t>(MAX_FILE_NAME));
        WriteExactly(output.stream, "zmap", 4);
        FinishAtomicOutput(output);
        EXPECT_EQ(ReadTextFile(target), "zmap");
        EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{NameOf(target)});
        // The folder serves all lengths, and the next round expects to find a single entry.
        std::remove(target.c_str());
    }
}

// A killed process leaves its temporary file; the next output of the same target removes it,
// and nothing of a process still running or of another target.
TEST(AtomicOutputs, LeftoversOfEndedProcessesAreRemovedByTheNextOutputOfTheTarget) {
    ScratchDir dir;
    const std::string target = dir.File("map.bsp");
    const long dead = DeadProcessId();
    // Both names have 254 characters and differ only in the last three. Even when cut, their
    // temporary names must stay distinct, or an output would remove the leftover of its sibling.
    const std::string long_target = dir.File(std::string(250, 'l') + ".bsp");
    const std::string long_sibling = dir.File(std::string(250, 'l') + ".prt");
    struct Case {
        const char* what;
        std::string leftover;
        bool removed;
    };
    // A leftover goes only if its name matches the target in full, its process has ended, and the
    // mark is followed by exactly an id and a number. The rows marked false each break one of
    // these conditions.
    const Case cases[] = {
        {"ended process", TemporaryNameOfProcess(target, dead), true},
        {"ended process, cut name", TemporaryNameOfProcess(long_target, dead), true},
        {"this process", TemporaryNameOfProcess(target, getpid()), false},
        {"a running process", TemporaryNameOfProcess(target, getppid()), false},
        {"another target", TemporaryNameOfProcess(dir.File("map.bsp2"), dead), false},
        {"another target with the same start", TemporaryNameOfProcess(long_sibling, dead), false},
        {"another target ending the same", TemporaryNameOfProcess(dir.File("xmap.bsp"), dead),
         false},
        {"not a name of ours", target + ".zonetmp." + std::to_string(dead), false},
        {"not a name of ours either", target + ".zonetmp." + std::to_string(dead) + ".1.x", false},
        {"an old-style name", target + ".tmp12345001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteTextFile(c.leftover, "half");
        StdoutCapture capture;
        capture.Start();
        // Both targets are saved in every case because the leftover may belong to either. The
        // other save must stay silent, so at most one line is printed.
        SaveWholeFile(long_target.c_str(), "new", 3);
        SaveWholeFile(target.c_str(), "new", 3);
        std::string printed = capture.Finish();
        EXPECT_EQ(FileExists(c.leftover), !c.removed);
        EXPECT_EQ(printed, c.removed ? "Removed " + c.leftover +
                                           ", left by an earlier run that was stopped\n"
                                     : "");
        std::remove(c.leftover.c_str());
    }
    // A folder of that name is nobody's temporary file.
    const std::string folder = TemporaryNameOfProcess(target, dead);
    // The name alone would qualify for removal, as it carries the ended process's id, so only the
    // check of what kind of entry it is protects the folder.
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    RemoveLeftoverTemporaryFiles(target.c_str());
    EXPECT_TRUE(IsFolder(folder));
}

TEST(AtomicOutputs, WritesThroughSymbolicLinks) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link name, what it holds
        const char* written;                                     // the file that gets the bytes
    };
    // A relative link is resolved from the folder that holds it: in the chain, maps/step holds
    // "real.bsp" and so means maps/real.bsp. The file of the same name in the outer folder would
    // take the bytes if the wrong folder were used.
    const Case cases[] = {
        {"a link in the same folder", {{"out.bsp", "real.bsp"}}, "real.bsp"},
        {"a link into another folder", {{"out.bsp", "maps/real.bsp"}}, "maps/real.bsp"},
        {"a chain of links",
         {{"out.bsp", "maps/step"}, {"maps/step", "real.bsp"}},
         "maps/real.bsp"},
        {"a dangling link creates its file", {{"out.bsp", "maps/new.bsp"}}, "maps/new.bsp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MakeDirectory(dir.File("maps").c_str());
        WriteTextFile(dir.File("real.bsp"), "old");
        WriteTextFile(dir.File("maps/real.bsp"), "old");
        for (const auto& [name, held] : c.links)
            ASSERT_EQ(symlink(held.c_str(), dir.File(name).c_str()), 0);
        // Listed after the links are made and before the output begins, so any entry added by the
        // output shows as a difference.
        std::set<std::string> before = FolderEntries(dir.path());

        AtomicOutput output;
        BeginAtomicOutput(output, dir.File("out.bsp").c_str());
        // The temporary file is beside the file written, so the rename stays in its folder.
        EXPECT_EQ(std::string(output.temporary_path).rfind(dir.File(c.written) + ".zonetmp.", 0),
                  0u)
            << output.temporary_path;
        WriteExactly(output.stream, "new", 3);
        FinishAtomicOutput(output);

        EXPECT_EQ(ReadTextFile(dir.File(c.written)), "new");
        for (const auto& link : c.links) {
            struct stat status;
            // lstat examines the link itself, where stat would report the file behind it.
            ASSERT_EQ(lstat(dir.File(link.first).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link.first << " stays a link";
        }
        // Nothing new beside the links, and no temporary file left in either folder.
        EXPECT_EQ(FolderEntries(dir.path()), before);
        // This folder is searched for the mark instead of compared with an earlier listing,
        // because the dangling link rightly adds new.bsp here.
        for (const std::string& name : FolderEntries(dir.File("maps")))
            EXPECT_EQ(name.find(".zonetmp."), std::string::npos) << name;
    }
}

TEST(AtomicOutputs, NamesThatCannotBeWrittenThroughAreRefusedAtTheStart) {
    ScratchDir dir;
    // The two links name each other, so following them never reaches a file and has to end in an
    // error.
    ASSERT_EQ(symlink("loop.b", dir.File("loop.a").c_str()), 0);
    ASSERT_EQ(symlink("loop.a", dir.File("loop.b").c_str()), 0);
    // A file cannot be renamed over a folder. Refusing at the start spares the caller from writing
    // a whole output that could not be put in place.
    MakeDirectory(dir.File("taken.bsp").c_str());
    ASSERT_EQ(symlink("taken.bsp", dir.File("to_folder.bsp").c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"loop.a", "Too many levels of symbolic links"},
        {"taken.bsp", "Is a directory"},
        {"to_folder.bsp", "Is a directory"},
    };
    std::set<std::string> before = FolderEntries(dir.path());
    for (const auto& c : cases) {
        const std::string path = dir.File(c.first);
        AtomicOutput output;
        EXPECT_FATAL(BeginAtomicOutput(output, path.c_str()),
                     "Error opening " + path + ": " + c.second);
    }
    EXPECT_EQ(FolderEntries(dir.path()), before);
}

// Writes "old" to the targets, then the group's outputs "new", then lets change (before the
// commit) what the test changes.
void WriteGroupOf(const std::vector<std::string>& targets, const std::function<void()>& change) {
    // While a group is open, finishing an output leaves its temporary file beside the untouched
    // target; the rename waits for CommitOutputGroup, which is left to the caller. That gap is
    // where change does its work. Callers put the old contents in place beforehand.
    BeginOutputGroup();
    for (const std::string& target : targets) {
        AtomicOutput output;
        BeginAtomicOutput(output, target.c_str());
        WriteExactly(output.stream, "new", 3);
        FinishAtomicOutput(output);
    }
    change();
}

TEST(OutputGroups, ARenameThatWouldFailStopsTheCommitBeforeTheFirstRename) {
    ScratchDir dir;
    const std::string first = dir.File("m.prt");
    // The cases spoil the second target, which was finished last. If the commit renamed as it
    // checked, the first target would already hold "new" when the error came.
    const std::string second = dir.File("m.bsp");
    WriteTextFile(first, "old");
    WriteTextFile(second, "old");
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string reason;
    };
    const Case cases[] = {
        {"the last target became a folder",
         [&] {
             // The file has to go first, since MakeDirectory is fatal on a name that a plain file
             // holds.
             std::remove(second.c_str());
             MakeDirectory(second.c_str());
         },
         "Is a directory"},
        {"the last temporary file is gone",
         [&] {
             // The full temporary name is not known here, so the file is found by the target's
             // name and the mark.
             for (const std::string& name : FolderEntries(dir.path()))
                 if (name.rfind("m.bsp.zonetmp.", 0) == 0)
                     std::remove(dir.File(name).c_str());
         },
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteGroupOf({first, second}, c.change);
        EXPECT_FATAL(CommitOutputGroup(), "Error opening " + second + ": " + c.reason);
        RemoveTemporaryFiles();  // as the fatal error does when it ends the process
        EXPECT_EQ(ReadTextFile(first), "old") << "the earlier output is as it was";
        // The case may have left a file, a folder or nothing under this name. A call that finds
        // nothing to remove fails unheeded, and the next case starts with a plain file again.
        std::remove(second.c_str());
        rmdir(second.c_str());
        WriteTextFile(second, "old");
        EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"m.bsp", "m.prt"}));
    }
    // And the commit that can be made makes them all.
    WriteGroupOf({first, second}, [] {});
    CommitOutputGroup();
    EXPECT_EQ(ReadTextFile(first), "new");
    EXPECT_EQ(ReadTextFile(second), "new");
}

TEST(OutputGroups, RemovingAStaleOutputNeverRemovesAFolder) {
    ScratchDir dir;
    MakeDirectory(dir.File("m.lin").c_str());
    StdoutCapture capture;
    capture.Start();
    // The message is meant for an actual removal, so the empty output and the surviving folder
    // together show that nothing was done.
    RemoveOutputFile(dir.File("m.lin").c_str(), "Removed m.lin\n");
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_TRUE(IsFolder(dir.File("m.lin")));
}

// Runs body in a child process with a small tmpfs of its own at dir/mount, in a mount namespace
// of its own, so the mount goes with the child. The result is the child's; status 77 when no
// tmpfs can be mounted (not root, or no mount namespaces).
ToolRun RunOnSmallTmpfs(const ScratchDir& dir, const char* size,
                        const std::function<void(const std::string& mount_point)>& body) {
    const std::string mount_point = dir.File("mount");
    MakeDirectory(mount_point.c_str());
    return RunInChildProcess([&] {
        std::string options = std::string("size=") + size;
        // The order matters. The new namespace comes first, then its mounts are made private, as
        // otherwise a shared root would pass the tmpfs on to the parent's namespace. Evaluation
        // stops at the first failure, so errno below belongs to the step that failed.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            std::printf("cannot mount a tmpfs here: %s\n", std::strerror(errno));
            // _exit does not flush the standard streams, so the reason would be lost without this.
            // It also skips the exit handlers that the child inherited from the test program.
            std::fflush(stdout);
            _exit(77);
        }
        body(mount_point);
        std::fflush(stdout);
    });
}

TEST(AtomicOutputs, ALinkIntoAnotherFileSystemIsWrittenThrough) {
    ScratchDir dir;
    ToolRun child = RunOnSmallTmpfs(dir, "1m", [&](const std::string& mounted) {
        WriteTextFile(mounted + "/real.bsp", "old");
        // A rename cannot cross file systems. The save works only if its temporary file is made
        // beside real.bsp on the tmpfs and not beside the link.
        symlink((mounted + "/real.bsp").c_str(), dir.File("out.bsp").c_str());
        SaveWholeFile(dir.File("out.bsp").c_str(), "new", 3);
        struct stat status;
        lstat(dir.File("out.bsp").c_str(), &status);
        // The mount vanishes with the child, so everything worth checking is printed here and
        // compared by the parent: the content, the first entry, the number of entries and whether
        // the link is still one.
        std::printf("%s|%s|%zu|%d\n", ReadTextFile(mounted + "/real.bsp").c_str(),
                    NameOf(*FolderEntries(mounted).begin()).c_str(), FolderEntries(mounted).size(),
                    S_ISLNK(status.st_mode) ? 1 : 0);
    });
    if (child.exit_status == 77)
        GTEST_SKIP() << child.output;
    EXPECT_EQ(child.exit_status, 0) << child.output;
    EXPECT_EQ(child.output, "new|real.bsp|1|1\n") << "written, alone in its folder, link kept";
}

// A write that does not fit the disk is a failed write that says why, and the target keeps what
// it held, whether the file is saved whole or written in pieces.
TEST(AtomicOutputs, AFullDiskIsAFailedWriteThatSaysWhyAndKeepsTheTarget) {
    // Four times the 64 KiB of the tmpfs, so neither way of writing can fit.
    const std::string data(256 * 1024, 'z');
    struct Case {
        const char* what;
        std::function<void(const std::string& target)> write;
        // The two ways word the failure differently: writing in pieces puts the target's path
        // before the reason, and a whole save gives the reason alone.
        bool names_the_target;
    };
    const Case cases[] = {
        {"saved whole",
         [&](const std::string& target) {
             SaveWholeFile(target.c_str(), data.data(), static_cast<int>(data.size()));
         },
         false},
        {"written in pieces",
         [&](const std::string& target) {
             const OutputPiece pieces[] = {{"ZMAP", 4}, {data.data(), data.size()}};
             AtomicOutput output;
             BeginAtomicOutput(output, target.c_str());
             // The output is not finished here, so the expected failure has to come from the
             // writing itself and not from the later rename.
             WriteOutputPieces(output, pieces, std::size(pieces));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string target = dir.File("mount/map.bsp");
        ToolRun child = RunOnSmallTmpfs(dir, "64k", [&](const std::string&) {
            WriteTextFile(target, "previous");
            // The fatal error is turned into its text, so the child lives on to report the state
            // of the target.
            std::string message = FATAL_MESSAGE_OF(c.write(target));
            RemoveTemporaryFiles();  // as the fatal error does when it ends the process
            std::printf("%s|%s|%zu\n", message.c_str(), ReadTextFile(target).c_str(),
                        FolderEntries(dir.File("mount")).size());
        });
        if (child.exit_status == 77)
            GTEST_SKIP() << child.output;
        EXPECT_EQ(child.exit_status, 0) << child.output;
        const std::string place = c.names_the_target ? target + ": " : std::string();
        EXPECT_EQ(child.output,
                  "File write failure: " + place + "No space left on device|previous|1\n");
    }
}

// A file of another file system mounted over a target after it was begun: the rename would fail,
// and is found before the group's first.
TEST(OutputGroups, ATargetOnAnotherFileSystemStopsTheCommitBeforeTheFirstRename) {
    ScratchDir dir;
    const std::string first = dir.File("m.prt");
    const std::string second = dir.File("m.bsp");
    // Both targets lie outside the tmpfs, so their temporary files are on the scratch folder's
    // file system. Only other.bsp is on the small one.
    ToolRun child = RunOnSmallTmpfs(dir, "64k", [&](const std::string& mounted) {
        WriteTextFile(first, "old");
        WriteTextFile(second, "old");
        WriteTextFile(mounted + "/other.bsp", "elsewhere");
        std::string message;
        WriteGroupOf({first, second}, [&] {
            // From here on the second path shows other.bsp, and its device no longer matches that
            // of the temporary file beside it.
            if (mount((mounted + "/other.bsp").c_str(), second.c_str(), nullptr, MS_BIND,
                      nullptr) != 0)
                std::printf("cannot bind a file here: %s\n", std::strerror(errno));
            // Committed inside the callback, when both outputs are finished and the mount is in
            // place.
            message = FATAL_MESSAGE_OF(CommitOutputGroup());
        });
        RemoveTemporaryFiles();
        // "old" shows that the first rename was not made, and "elsewhere" that the mounted file
        // was not written to.
        std::printf("%s|%s|%s\n", message.c_str(), ReadTextFile(first).c_str(),
                    ReadTextFile(second).c_str());
    });
    if (child.exit_status == 77)
        GTEST_SKIP() << child.output;
    EXPECT_EQ(child.exit_status, 0) << child.output;
    EXPECT_EQ(child.output,
              "Error opening " + second + ": Invalid cross-device link|old|elsewhere\n");
}

TEST(Memory, ExhaustionIsFatalWithTheSizeAndPurpose) {
    // On a 64-bit host this is about 2^62 bytes, more than a process can address, so the refusal
    // does not depend on the memory of the machine.
    const size_t impossible = SIZE_MAX / 4;
    EXPECT_FATAL(AllocateOrFail(impossible, "test"),
                 "Out of memory: " + std::to_string(impossible) + " bytes for test");
    // The C library may answer a request for zero bytes with null. That must not pass for
    // exhaustion, and the caller still gets a pointer it can free.
    void* memory = AllocateOrFail(0, "empty");
    EXPECT_NE(memory, nullptr);
    std::free(memory);
}

}  // namespace
