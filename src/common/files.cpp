// File input and output that stop on any failure, whole files, directories and atomic output.
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/memory.h"

namespace {

bool IsDirectory(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Opens for binary reading, or returns null with errno set; a directory opens on this platform
// but cannot be read, so it counts as a failure.
FILE* TryOpenForReading(const char* path, const char* mode) {
    FILE* stream = std::fopen(path, mode);
    if (!stream)
        return nullptr;
    struct stat status;
    if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(stream);
        errno = EISDIR;
        return nullptr;
    }
    return stream;
}

// Closes the stream and frees the buffer unless handed over, also when a fatal error unwinds
// (tests turn fatal errors into exceptions).
struct LoadState {
    FILE* stream;
    char* data = nullptr;
    ~LoadState() {
        if (stream)
            std::fclose(stream);
        std::free(data);
    }
};

int LoadOpenedFile(const char* path, FILE* stream, void** buffer) {
    LoadState state{stream};
    int length = StreamLength(stream);
    state.data = static_cast<char*>(AllocateOrFail(static_cast<size_t>(length) + 1, path));
    state.data[length] = '\0';
    ReadExactly(stream, state.data, length);
    *buffer = state.data;
    state.data = nullptr;
    return length;
}

// An output of the open group waiting for its commit: a finished temporary file to rename over
// its target, or (with no temporary file) a target to remove.
struct PendingOutput {
    std::string temporary_path;
    std::string target;
    std::string note;        // a removal's line
    std::string final_path;  // a rename's target as the caller named it, for messages
};

struct OutputGroup {
    std::mutex lock;
    bool open = false;
    std::vector<PendingOutput> pending;
};

OutputGroup& Group() {
    static OutputGroup group;
    return group;
}

void RenameOverTarget(const std::string& temporary_path, const std::string& target,
                      const char* final_path) {
    if (std::rename(temporary_path.c_str(), target.c_str()) != 0)
        FatalError("Error opening %s: %s", final_path, std::strerror(errno));
    UnregisterTemporaryFile(temporary_path);
}

// A rename of the group that would fail, found before the group's first rename: the temporary
// file is gone, or the target has become a folder or a file of another file system (a mount
// over the name), which a rename cannot replace.
void CheckRenameTarget(const PendingOutput& output) {
    struct stat temporary;
    struct stat target;
    int error = 0;
    if (stat(output.temporary_path.c_str(), &temporary) != 0) {
        error = errno;
    } else if (lstat(output.target.c_str(), &target) != 0) {
        error = errno == ENOENT ? 0 : errno;
    } else if (S_ISDIR(target.st_mode)) {
        error = EISDIR;
    } else if (target.st_dev != temporary.st_dev) {
        error = EXDEV;
    }
    if (error != 0)
        FatalError("Error opening %s: %s", output.final_path.c_str(), std::strerror(error));
}

// unlink, not remove: an output's name taken by an empty folder must not take the folder away.
void RemoveTarget(const std::string& target, const std::string& note) {
    if (unlink(target.c_str()) == 0 && !note.empty())
        std::fputs(note.c_str(), stdout);
}

// Holds interrupts for a scope, also when a fatal error unwinds it (tests).
struct InterruptsHeld {
    InterruptsHeld() { HoldInterrupts(); }
    ~InterruptsHeld() { ReleaseInterrupts(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// The folder part of a path with its last '/', or "" for a bare name.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The links a path may pass through, as the system allows.
constexpr int MAX_LINK_HOPS = 40;

// Follows the symbolic links of the path's last part to the file that a write through the path
// replaces, which may not exist yet (a dangling link creates it, as an ordinary open would).
// The folders on the way need not be followed: a rename within a folder works however it was
// reached. False with errno set on a loop, an unreadable link or a name too long.
bool FollowFinalLinks(const char* path, char (&target)[PATH_MAX]) {
    std::string current = path;
    for (int hop = 0; hop <= MAX_LINK_HOPS; hop++) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            if (current.size() >= sizeof target) {
                errno = ENAMETOOLONG;
                return false;
            }
            std::memcpy(target, current.c_str(), current.size() + 1);
            return true;
        }
        char text[PATH_MAX];
        ssize_t length = readlink(current.c_str(), text, sizeof text - 1);
        if (length <= 0)
            return false;
        text[length] = '\0';
        current = text[0] == '/' ? std::string(text) : FolderOf(current) + text;
    }
    errno = ELOOP;
    return false;
}

// Temporary names: the target's name, the mark, the process id and a number of the process.
constexpr char TEMPORARY_MARK[] = ".zonetmp.";
// The mark, two numbers of up to 10 digits and the dot between them.
constexpr size_t MAX_TEMPORARY_SUFFIX = sizeof TEMPORARY_MARK - 1 + 10 + 1 + 10;
// '~' and 8 hex digits of the whole name's hash, after a cut name.
constexpr size_t CUT_NAME_HASH = 9;

uint32_t NameHash(const std::string& name) {
    uint32_t hash = 2166136261u;  // 32-bit FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

// The part of a temporary name that names its target: the target's name when the whole
// temporary name fits MAX_FILE_NAME; otherwise its start and a hash of all of it, so that two
// long names with the same start still have temporary files of their own.
std::string TemporaryStem(const std::string& name) {
    if (name.size() + MAX_TEMPORARY_SUFFIX <= MAX_FILE_NAME)
        return name;
    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08x", NameHash(name));
    return name.substr(0, MAX_FILE_NAME - MAX_TEMPORARY_SUFFIX - CUT_NAME_HASH) + hash;
}

bool ParseDecimal(const char*& text, long& value) {
    const char* start = text;
    value = 0;
    while (*text >= '0' && *text <= '9' && text - start < 10)
        value = value * 10 + (*text++ - '0');
    return text != start;
}

// The process id of a temporary name of the stem, or 0 when the entry is not one.
long TemporaryOwner(const char* entry, const std::string& stem) {
    std::string prefix = stem + TEMPORARY_MARK;
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0)
        return 0;
    const char* rest = entry + prefix.size();
    long owner = 0;
    long number = 0;
    if (!ParseDecimal(rest, owner) || *rest++ != '.' || !ParseDecimal(rest, number) || *rest)
        return 0;
    return owner <= INT32_MAX ? owner : 0;  // a process id; kill must not see a group's
}

bool ProcessIsGone(long id) {
    return id != static_cast<long>(getpid()) && kill(static_cast<pid_t>(id), 0) != 0 &&
           errno == ESRCH;
}

// Removes the leftovers of the target (links already followed).
void RemoveLeftoversOfTarget(const std::string& target) {
    std::string folder = FolderOf(target);
    std::string stem = TemporaryStem(NameOf(target));
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return;
    std::vector<std::string> leftovers;
    while (dirent* entry = readdir(listing)) {
        long owner = TemporaryOwner(entry->d_name, stem);
        if (owner > 0 && ProcessIsGone(owner))
            leftovers.push_back(folder + entry->d_name);
    }
    closedir(listing);
    for (const std::string& path : leftovers) {
        struct stat status;
        if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            unlink(path.c_str()) == 0)
            std::printf("Removed %s, left by an earlier run that was stopped\n", path.c_str());
    }
}

// Creates the temporary file of the output, registered before it exists, so that an interrupt
// at any moment removes it; returns its descriptor, or -1 with errno set.
int CreateTemporaryFile(AtomicOutput& output) {
    static std::atomic<unsigned> counter{0};
    std::string base = FolderOf(output.target_path) + TemporaryStem(NameOf(output.target_path));
    for (int attempt = 0; attempt < 100; attempt++) {
        int length =
            std::snprintf(output.temporary_path, sizeof output.temporary_path, "%s%s%ld.%u",
                          base.c_str(), TEMPORARY_MARK, static_cast<long>(getpid()), counter++);
        if (length < 0 || static_cast<size_t>(length) >= sizeof output.temporary_path) {
            output.temporary_path[0] = '\0';
            errno = ENAMETOOLONG;
            return -1;
        }
        RegisterTemporaryFile(output.temporary_path);
        int descriptor = open(output.temporary_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
            return descriptor;
        int error = errno;
        UnregisterTemporaryFile(output.temporary_path);
        errno = error;
        if (error != EEXIST)
            return -1;
    }
    return -1;
}

// Permission bits a new file gets from the process's umask.
mode_t DefaultFileMode() {
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

FILE* OpenForReading(const char* path) {
    FILE* stream = TryOpenForReading(path, "rb");
    if (!stream)
        FatalError("Error opening %s: %s", path, std::strerror(errno));
    return stream;
}

FILE* OpenForWriting(const char* path) {
    FILE* stream = std::fopen(path, "wb");
    if (!stream)
        FatalError("Error opening %s: %s", path, std::strerror(errno));
    return stream;
}

void ReadExactly(FILE* stream, void* buffer, int count) {
    if (count < 0)
        FatalError("File read failure");
    if (std::fread(buffer, 1, static_cast<size_t>(count), stream) != static_cast<size_t>(count))
        FatalError("File read failure");
}

void WriteExactly(FILE* stream, const void* buffer, int count) {
    if (count < 0)
        FatalError("File write failure");
    if (std::fwrite(buffer, 1, static_cast<size_t>(count), stream) != static_cast<size_t>(count))
        FatalError("File write failure: %s", std::strerror(errno));
}

int StreamLength(FILE* stream) {
    long position = std::ftell(stream);
    if (position < 0 || std::fseek(stream, 0, SEEK_END) != 0)
        FatalError("File read failure");
    long end = std::ftell(stream);
    if (std::fseek(stream, position, SEEK_SET) != 0)
        FatalError("File read failure");
    // The length is an int32 and one more byte is allocated after the data.
    if (end < 0 || end >= INT_MAX)
        FatalError("File read failure");
    return static_cast<int>(end);
}

int FileReadable(const char* path) {
    FILE* stream = TryOpenForReading(path, "r");
    if (!stream)
        return 0;
    std::fclose(stream);
    return 1;
}

int LoadWholeFile(const char* path, void** buffer) {
    return LoadOpenedFile(path, OpenForReading(path), buffer);
}

int TryLoadWholeFile(const char* path, void** buffer) {
    *buffer = nullptr;
    FILE* stream = TryOpenForReading(path, "rb");
    if (!stream)
        return -1;
    return LoadOpenedFile(path, stream, buffer);
}

void SaveWholeFile(const char* path, const void* buffer, int count) {
    AtomicOutput output;
    BeginAtomicOutput(output, path);
    WriteExactly(output.stream, buffer, count);
    FinishAtomicOutput(output);
}

int FileModifiedTime(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0)
        return -1;
    return static_cast<int>(status.st_mtime);
}

void MakeDirectory(const char* path) {
    if (mkdir(path, 0777) == 0)
        return;
    int error = errno;
    if (error == EEXIST && IsDirectory(path))
        return;
    FatalError("mkdir %s: %s", path, std::strerror(error));
}

void CreateDirectoriesForPath(const char* path) {
    std::string text(path);
    size_t start = (text.size() >= 2 && text[1] == ':') ? 2 : 0;
    for (size_t i = start + 1; i < text.size(); i++) {
        if (!IsSeparator(text[i]))
            continue;
        char separator = text[i];
        text[i] = '\0';
        MakeDirectory(text.c_str());
        text[i] = separator;
    }
}

void CopyFileCreatingPath(const char* source, const char* destination) {
    LoadState state{nullptr};
    int length = LoadWholeFile(source, &state.data);
    CreateDirectoriesForPath(destination);
    SaveWholeFile(destination, state.data, length);
}

bool TryBeginAtomicOutput(AtomicOutput& output, const char* path) {
    output.stream = nullptr;
    output.temporary_path[0] = '\0';
    output.target_path[0] = '\0';
    output.final_path[0] = '\0';
    size_t length = std::strlen(path);
    if (length >= sizeof output.final_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(output.final_path, path, length + 1);
    if (!FollowFinalLinks(path, output.target_path))
        return false;
    // Found now rather than at the rename, after all the work.
    if (IsDirectory(output.target_path)) {
        errno = EISDIR;
        return false;
    }
    RemoveLeftoversOfTarget(output.target_path);

    int descriptor = CreateTemporaryFile(output);
    if (descriptor < 0)
        return false;

    // An existing target keeps its permissions; a new one gets those of an ordinary open.
    struct stat status;
    mode_t mode =
        stat(output.target_path, &status) == 0 ? (status.st_mode & 07777) : DefaultFileMode();
    fchmod(descriptor, mode);

    output.stream = fdopen(descriptor, "wb");
    if (!output.stream) {
        int error = errno;
        close(descriptor);
        unlink(output.temporary_path);
        UnregisterTemporaryFile(output.temporary_path);
        errno = error;
        return false;
    }
    return true;
}

void BeginAtomicOutput(AtomicOutput& output, const char* path) {
    if (!TryBeginAtomicOutput(output, path))
        FatalError("Error opening %s: %s", path, std::strerror(errno));
}

void FinishAtomicOutput(AtomicOutput& output) {
    FILE* stream = output.stream;
    output.stream = nullptr;
    // The first failure's reason; a write that failed earlier fails again at the flush, which
    // writes what is left.
    int error = 0;
    if (std::fflush(stream) != 0)
        error = errno;
    else if (std::ferror(stream))
        error = EIO;
    if (fsync(fileno(stream)) != 0 && error == 0)
        error = errno;
    if (std::fclose(stream) != 0 && error == 0)
        error = errno;
    if (error != 0)
        FatalError("File write failure: %s: %s", output.final_path, std::strerror(error));

    OutputGroup& group = Group();
    {
        std::lock_guard<std::mutex> guard(group.lock);
        if (group.open) {
            group.pending.push_back(PendingOutput{output.temporary_path, output.target_path,
                                                  std::string(), output.final_path});
            return;
        }
    }
    RenameOverTarget(output.temporary_path, output.target_path, output.final_path);
}

// Bytes one write call takes at most: the system sizes the cache pages of a write by the length
// asked, and a call of megabytes can wait long for large pages.
constexpr size_t MAX_WRITE_CALL_BYTES = size_t{256} * 1024;

void WriteOutputPieces(AtomicOutput& output, const OutputPiece* pieces, size_t count) {
    if (std::fflush(output.stream) != 0)
        FatalError("File write failure: %s: %s", output.final_path, std::strerror(errno));
    const int fd = fileno(output.stream);
    std::vector<iovec> left;
    for (size_t i = 0; i < count; ++i) {
        const auto* data = static_cast<const char*>(pieces[i].data);
        for (size_t at = 0; at < pieces[i].length; at += MAX_WRITE_CALL_BYTES) {
            const size_t length = std::min(MAX_WRITE_CALL_BYTES, pieces[i].length - at);
            left.push_back({const_cast<char*>(data + at), length});
        }
    }
    size_t first = 0;
    while (first < left.size()) {
        size_t batch = 0;
        size_t bytes = 0;
        while (first + batch < left.size() && batch < IOV_MAX &&
               bytes + left[first + batch].iov_len <= MAX_WRITE_CALL_BYTES) {
            bytes += left[first + batch].iov_len;
            ++batch;
        }
        const ssize_t written = writev(fd, &left[first], static_cast<int>(batch));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            FatalError("File write failure: %s: %s", output.final_path, std::strerror(errno));
        }
        // A short write leaves the rest of a piece and the pieces after it for the next call.
        auto remaining = static_cast<size_t>(written);
        while (first < left.size() && remaining >= left[first].iov_len) {
            remaining -= left[first].iov_len;
            ++first;
        }
        if (remaining > 0) {
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + remaining;
            left[first].iov_len -= remaining;
        }
    }
}

void AbandonAtomicOutput(AtomicOutput& output) {
    if (output.stream)
        std::fclose(output.stream);
    output.stream = nullptr;
    if (output.temporary_path[0] == '\0')
        return;
    unlink(output.temporary_path);
    UnregisterTemporaryFile(output.temporary_path);
}

void RemoveLeftoverTemporaryFiles(const char* target) {
    char followed[PATH_MAX];
    if (FollowFinalLinks(target, followed))
        RemoveLeftoversOfTarget(followed);
}

namespace {

// Ends the group and hands over what it held.
std::vector<PendingOutput> CloseOutputGroup() {
    std::vector<PendingOutput> pending;
    OutputGroup& group = Group();
    std::lock_guard<std::mutex> guard(group.lock);
    pending.swap(group.pending);
    group.open = false;
    return pending;
}

}  // namespace

void BeginOutputGroup() {
    AbandonOutputGroup();
    OutputGroup& group = Group();
    std::lock_guard<std::mutex> guard(group.lock);
    group.open = true;
}

void CommitOutputGroup() {
    std::vector<PendingOutput> pending = CloseOutputGroup();
    // Every rename is checked before the first, so that a failure leaves all the earlier
    // outputs as they were; an interrupt waits until the last has landed.
    InterruptsHeld held;
    for (const PendingOutput& output : pending) {
        if (!output.temporary_path.empty())
            CheckRenameTarget(output);
    }
    for (const PendingOutput& output : pending) {
        if (output.temporary_path.empty()) {
            RemoveTarget(output.target, output.note);
        } else {
            RenameOverTarget(output.temporary_path, output.target, output.final_path.c_str());
        }
    }
}

void AbandonOutputGroup() {
    std::vector<PendingOutput> pending = CloseOutputGroup();
    for (const PendingOutput& output : pending) {
        if (!output.temporary_path.empty()) {
            unlink(output.temporary_path.c_str());
            UnregisterTemporaryFile(output.temporary_path);
        }
    }
}

void RemoveOutputFile(const char* path, const char* note) {
    RemoveLeftoverTemporaryFiles(path);
    std::string text = note ? note : "";
    {
        OutputGroup& group = Group();
        std::lock_guard<std::mutex> guard(group.lock);
        if (group.open) {
            group.pending.push_back(PendingOutput{std::string(), path, text, std::string()});
            return;
        }
    }
    RemoveTarget(path, text);
}
