// Path texts: absolute paths, extensions, directory and base names, and the base and game
// directories derived from a path.
//
// Every buffer here has a fixed size. A path that would not fit is refused with the fatal error
// "Path too long: %s" rather than cut, since a cut path names another file.
#pragma once

#include <cstddef>

constexpr int MAX_PATH_TEXT = 1024;  // bytes of every path buffer, terminator included

// The base directory word that SetRootdirFromPath looks for.
constexpr const char* BASE_DIRECTORY_WORD = "tessera";

// The path prefix through the base directory word and the character after it.
extern char rootdir[MAX_PATH_TEXT];
// The path prefix through the separator that ends the directory under rootdir.
extern char gamedir[MAX_PATH_TEXT];
// When nonzero, AbsoluteFromRootdirArchived also copies each file into archive_dir.
extern int archive_enabled;
extern char archive_dir[MAX_PATH_TEXT];
// The map name made absolute and without extension; every output name is built from it.
extern char source_name[MAX_PATH_TEXT];

// The current directory followed by one '/'. Fatal when it cannot be read or does not fit.
void WorkingDirectory(char* out, size_t capacity);

// An absolute path (first character '/' or '\', or second character ':') is copied unchanged; a
// relative one gets the working directory in front. The result lives in a static buffer that
// the next call overwrites.
const char* AbsoluteFromWorkingDir(const char* path);

// An absolute path is returned as it is (the same text); a relative one becomes rootdir followed
// by the path, in a static buffer that the next call overwrites.
const char* AbsoluteFromRootdir(const char* path);

// AbsoluteFromRootdir; with archive_enabled, the file is also copied to archive_dir/path.
const char* AbsoluteFromRootdirArchived(const char* path);

// Sets rootdir and gamedir from the rightmost occurrence of the base directory word (compared
// without case). Fatal "SetRootdirFromPath: no '%s' in %s" or "No gamedir in %s".
void SetRootdirFromPath(const char* path);

// Appends the extension (given with its dot) unless the last component has one.
void AddExtensionIfMissing(char* path, size_t capacity, const char* extension);
// A path not beginning with '/' becomes base followed by the path.
void PrefixIfRelative(char* path, size_t capacity, const char* base);
// Cuts at the last '/' at index 1 or more; without one the path becomes empty.
void CutLastComponent(char* path);
// Removes the extension of the last component, dot included; a dot at index 0 stays.
void CutExtension(char* path);
// The path through its last '/' or '\' (never its last character), or empty.
void DirectoryPart(const char* path, char* out, size_t capacity);
// The last '/'-component up to its first '.'.
void BaseNamePart(const char* path, char* out, size_t capacity);
// Everything after the last '.' of the whole path (never its first character), or empty.
void ExtensionPart(const char* path, char* out, size_t capacity);

// The same operations on arrays, which know their own capacity.
template <size_t N>
void WorkingDirectory(char (&out)[N]) {
    WorkingDirectory(out, N);
}
template <size_t N>
void AddExtensionIfMissing(char (&path)[N], const char* extension) {
    AddExtensionIfMissing(path, N, extension);
}
template <size_t N>
void PrefixIfRelative(char (&path)[N], const char* base) {
    PrefixIfRelative(path, N, base);
}
template <size_t N>
void DirectoryPart(const char* path, char (&out)[N]) {
    DirectoryPart(path, out, N);
}
template <size_t N>
void BaseNamePart(const char* path, char (&out)[N]) {
    BaseNamePart(path, out, N);
}
template <size_t N>
void ExtensionPart(const char* path, char (&out)[N]) {
    ExtensionPart(path, out, N);
}

// True for a path that starts with '/' or '\' or has ':' as its second character.
bool IsAbsolutePath(const char* path);

// True when the name, put after a folder and followed by an extension, names a file inside that
// folder: it is not absolute and no ".." part of it is followed by a separator ('/' or '\').
bool NameStaysInFolder(const char* name);

// Empties rootdir, gamedir, archive_dir and source_name and clears archive_enabled.
void ResetPaths();
