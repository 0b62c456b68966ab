// File input and output that stop on any failure, whole-file load and save, directories, and
// atomic output: files that appear under their final name only once completely written.
#pragma once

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

// Writes exactly count bytes; fatal "File write failure" otherwise.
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

// An output file being written under a temporary name in the target's folder. The temporary
// file is registered with RegisterTemporaryFile, so a fatal error removes it; the target is
// touched only by the final rename, so a failed write never leaves a half-written or damaged
// target behind.
struct AtomicOutput {
    FILE* stream;               // write through this (WriteExactly, fprintf, ...)
    char final_path[1024];      // the name given by the caller, used in messages
    char temporary_path[1040];  // final_path + ".tmp" + a unique suffix
};

// Opens the temporary file beside path; fatal "Error opening %s: %s" naming path when it cannot
// be created (missing folder, no permission, name too long).
void BeginAtomicOutput(AtomicOutput& output, const char* path);

// Like BeginAtomicOutput, but returns false (errno says why; nothing created or registered)
// instead of stopping, for writers with messages of their own.
bool TryBeginAtomicOutput(AtomicOutput& output, const char* path);

// Flushes and closes the stream (fatal "File write failure" when any write failed), then renames
// the temporary file over the target (fatal "Error opening %s: %s" naming the target) and
// unregisters it. An existing target keeps its permission bits; a symbolic link is written
// through, as an ordinary open would.
void FinishAtomicOutput(AtomicOutput& output);

// Closes and removes the temporary file without touching the target.
void AbandonAtomicOutput(AtomicOutput& output);

// The outputs of one job can be made to land together, so that a job that stops with a fatal
// error halfway leaves every output of an earlier run as it was (a compile writes a compiled map
// and a portal file or a leak trace, and removes the one it no longer writes). While a group is
// open, FinishAtomicOutput keeps the finished file under its temporary name (still registered,
// so a fatal error removes it) and RemoveOutputFile only notes the removal; CommitOutputGroup
// then carries out the renames and removals in the order they were asked for. Opening a group
// abandons one that was left open.
void BeginOutputGroup();
void CommitOutputGroup();
// Removes the temporary files of the open group without touching any target, and closes it.
void AbandonOutputGroup();

// Removes the file now, or at the commit of the open group. When the file existed and was
// removed, note (if not null) is printed then.
void RemoveOutputFile(const char* path, const char* note);
