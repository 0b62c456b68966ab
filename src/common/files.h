// File input and output that stop on any failure, whole-file load and save, directories, and
// atomic output: files that appear under their final name only once completely written.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

// Opens for binary reading; fatal "Error opening %s: %s" when the path does not open or names a
// directory.
FILE* OpenForReading(const char* path);

// Opens for binary writing, creating or truncating; fatal "Error opening %s: %s" on failure.
// Writers of whole output files use BeginAtomicOutput instead.
FILE* OpenForWriting(const char* path);

// Reads exactly count bytes; fatal "File read failure" otherwise.
void ReadExactly(FILE* stream, void* buffer, int count);

// Writes exactly count bytes; fatal "File write failure: %s" with the reason otherwise.
void WriteExactly(FILE* stream, const void* buffer, int count);

// The stream's length in bytes; the position is left where it was. A stream that cannot be
// measured, or is longer than an int32 can count, is fatal "File read failure".
int StreamLength(FILE* stream);

// 1 when the path opens for reading and is not a directory, else 0.
int FileReadable(const char* path);

// Reads the whole file into a new buffer of length + 1 bytes (a zero byte follows the data) and
// returns the length. The caller frees the buffer with std::free.
int LoadWholeFile(const char* path, void** buffer);

// As LoadWholeFile, but a path that does not open returns -1 and leaves *buffer null.
int TryLoadWholeFile(const char* path, void** buffer);

template <typename T>
int LoadWholeFile(const char* path, T** buffer) {
    void* data = nullptr;
    int length = LoadWholeFile(path, &data);
    *buffer = static_cast<T*>(data);
    return length;
}

template <typename T>
int TryLoadWholeFile(const char* path, T** buffer) {
    void* data = nullptr;
    int length = TryLoadWholeFile(path, &data);
    *buffer = static_cast<T*>(data);
    return length;
}

// Writes count bytes as the whole file, through atomic output.
void SaveWholeFile(const char* path, const void* buffer, int count);

// The file's modification time in seconds, or -1 when its status cannot be read.
int FileModifiedTime(const char* path);

// Creates one directory; one that exists already is fine. Otherwise fatal "mkdir %s: %s".
void MakeDirectory(const char* path);

// Creates every directory named before a '/' or '\' of the path, outermost first; the last
// component is taken for a file name and never created.
void CreateDirectoriesForPath(const char* path);

// Copies the source file to the destination, creating the destination's directories.
void CopyFileCreatingPath(const char* source, const char* destination);

// An output file being written under a temporary name beside the file it replaces. The temporary
// file is registered with RegisterTemporaryFile, so a fatal error or an interrupt removes it; the
// target is touched only by the final rename, so a failed write never leaves a half-written or
// damaged target behind.
//
// A final name that is a symbolic link is written through: the link is followed to the file it
// names (which may not exist yet), and the temporary file is made in that file's folder, so that
// the rename stays within one file system and the link stays a link.
//
// Temporary names are "<target name>.zonetmp.<process id>.<number>", cut (with a hash of the whole
// name) to fit the 255-byte limit of a name. One left behind by a process that no longer runs
// (killed by SIGKILL, or by a power cut) is removed by the next output of the same target.
struct AtomicOutput {
    FILE* stream;                   // write through this (WriteExactly, fprintf, ...)
    char final_path[1024];          // the name given by the caller, used in messages
    char target_path[PATH_MAX];     // final_path with the links of its last part followed
    char temporary_path[PATH_MAX];  // beside target_path
};

// The longest name of a folder entry on the file systems the tools write to.
constexpr int MAX_FILE_NAME = 255;

// Opens the temporary file beside path's target; fatal "Error opening %s: %s" naming path when
// it cannot be created (missing folder, no permission, name too long) or path names a folder.
void BeginAtomicOutput(AtomicOutput& output, const char* path);

// Like BeginAtomicOutput, but returns false (errno says why; nothing created or registered)
// instead of stopping, for writers with messages of their own.
bool TryBeginAtomicOutput(AtomicOutput& output, const char* path);

// Flushes and closes the stream (fatal "File write failure: %s: %s" with the name and the reason
// when any write failed), then renames the temporary file over the target (fatal
// "Error opening %s: %s" naming the target) and unregisters it. An existing target keeps its
// permission bits.
void FinishAtomicOutput(AtomicOutput& output);

// A piece of an output file, written from the caller's memory as it is.
struct OutputPiece {
    const void* data;
    size_t length;
};

// Writes the pieces one after another at the position of the output's stream, straight from
// their memory, a few hundred kilobytes to a system call, as the stream's last writes; fatal
// "File write failure: %s: %s" with the name and the reason.
void WriteOutputPieces(AtomicOutput& output, const OutputPiece* pieces, size_t count);

// Closes and removes the temporary file without touching the target.
void AbandonAtomicOutput(AtomicOutput& output);

// The outputs of one job can be made to land together, so that a job that stops with a fatal
// error halfway leaves every output of an earlier run as it was (a compile writes a compiled map
// and a portal file or a leak trace, and removes the one it no longer writes). While a group is
// open, FinishAtomicOutput keeps the finished file under its temporary name (still registered,
// so a fatal error removes it) and RemoveOutputFile only notes the removal; CommitOutputGroup
// then checks that every rename can be made (no target has become a folder or another file
// system's file) before it carries out the first, and makes the renames and removals in the order
// they were asked for, with interrupts held. Opening a group abandons one that was left open.
void BeginOutputGroup();
void CommitOutputGroup();
// Removes the temporary files of the open group without touching any target, and closes it.
void AbandonOutputGroup();

// Removes the file now, or at the commit of the open group, and the leftover temporary files of
// its earlier outputs. When the file existed and was removed, note (if not null) is printed then.
void RemoveOutputFile(const char* path, const char* note);

// Removes the temporary files that processes no longer running left beside target (followed as
// an output would follow it), saying which; the files of running processes and of other targets
// stay.
void RemoveLeftoverTemporaryFiles(const char* target);
