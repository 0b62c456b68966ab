// File input and output that stop on any failure, whole files, directories and atomic output.
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

void RemoveTarget(const std::string& target, const std::string& note) {
    if (std::remove(target.c_str()) == 0 && !note.empty())
        std::fputs(note.c_str(), stdout);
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
        FatalError("File write failure");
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
    output.final_path[0] = '\0';
    size_t length = std::strlen(path);
    if (length >= sizeof output.final_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(output.final_path, path, length + 1);

    // A unique name beside the target, so that the final rename stays within one file system.
    static unsigned counter = 0;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; attempt++) {
        std::snprintf(output.temporary_path, sizeof output.temporary_path, "%s.tmp%05d%03u", path,
                      static_cast<int>(getpid() % 100000), counter++ % 1000);
        descriptor = open(output.temporary_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
        return false;

    // An existing target keeps its permissions; a new one gets those of an ordinary open.
    struct stat status;
    mode_t mode = stat(path, &status) == 0 ? (status.st_mode & 07777) : DefaultFileMode();
    fchmod(descriptor, mode);

    output.stream = fdopen(descriptor, "wb");
    if (!output.stream) {
        int error = errno;
        close(descriptor);
        unlink(output.temporary_path);
        errno = error;
        return false;
    }
    RegisterTemporaryFile(output.temporary_path);
    return true;
}

void BeginAtomicOutput(AtomicOutput& output, const char* path) {
    if (!TryBeginAtomicOutput(output, path))
        FatalError("Error opening %s: %s", path, std::strerror(errno));
}

void FinishAtomicOutput(AtomicOutput& output) {
    FILE* stream = output.stream;
    output.stream = nullptr;
    bool failed = std::fflush(stream) != 0 || std::ferror(stream);
    failed = fsync(fileno(stream)) != 0 || failed;
    failed = std::fclose(stream) != 0 || failed;
    if (failed)
        FatalError("File write failure");

    // Writing through a symbolic link replaces the file it points to, not the link.
    char resolved[PATH_MAX];
    const char* target = output.final_path;
    struct stat status;
    if (lstat(target, &status) == 0 && S_ISLNK(status.st_mode) && realpath(target, resolved))
        target = resolved;

    OutputGroup& group = Group();
    {
        std::lock_guard<std::mutex> guard(group.lock);
        if (group.open) {
            group.pending.push_back(
                PendingOutput{output.temporary_path, target, std::string(), output.final_path});
            return;
        }
    }
    RenameOverTarget(output.temporary_path, target, output.final_path);
}

void AbandonAtomicOutput(AtomicOutput& output) {
    if (output.stream)
        std::fclose(output.stream);
    output.stream = nullptr;
    std::remove(output.temporary_path);
    UnregisterTemporaryFile(output.temporary_path);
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
            std::remove(output.temporary_path.c_str());
            UnregisterTemporaryFile(output.temporary_path);
        }
    }
}

void RemoveOutputFile(const char* path, const char* note) {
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
