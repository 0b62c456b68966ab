// Path texts, the working directory, and the base and game directories.
#include "common/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/errors.h"
#include "common/files.h"
#include "common/strings.h"

// Builds and splits path texts in fixed-size buffers; a text too long for its buffer is a fatal
// error rather than a silently shortened path. SetRootdirFromPath derives rootdir and gamedir from
// one path and has to run before AbsoluteFromRootdir can put rootdir in front of relative paths.
// Directory texts made here keep their closing separator, so joining is plain concatenation
// through JoinInto. The AbsoluteFrom functions return pointers into static buffers, so a caller
// must copy a result it needs beyond the next call.
char rootdir[MAX_PATH_TEXT];
char gamedir[MAX_PATH_TEXT];
int archive_enabled = 0;
char archive_dir[MAX_PATH_TEXT];
char source_name[MAX_PATH_TEXT];

namespace {

char working_result[MAX_PATH_TEXT];
char rootdir_result[MAX_PATH_TEXT];

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// out = first followed by second, refused when it does not fit.
void JoinInto(char* out, size_t capacity, const char* first, const char* second) {
    size_t first_length = std::strlen(first);
    size_t second_length = std::strlen(second);
    if (first_length + second_length + 1 > capacity)
        FatalError("Path too long: %s%s", first, second);
    // The tail moves first, with its terminator, because out may be second itself
    // (PrefixIfRelative); writing first before that would overwrite it. out may also be first
    // (AddExtensionIfMissing), and then the second move changes nothing.
    std::memmove(out + first_length, second, second_length + 1);
    std::memmove(out, first, first_length);
}

// out = the count characters at text, refused when they do not fit.
void CopyPrefixInto(char* out, size_t capacity, const char* text, size_t count) {
    if (count + 1 > capacity)
        FatalError("Path too long: %s", text);
    std::memmove(out, text, count);
    out[count] = '\0';
}

// The largest p from 1 to length - 1 whose character at p - 1 satisfies the test, or 0.
template <typename Test>
size_t LastIndexAfter(const char* path, Test test) {
    size_t length = std::strlen(path);
    // The character at length - 1 is not tested, so a closing separator is passed over: "a/b/"
    // gives 2, not 4. The length check keeps the unsigned start from wrapping on an empty path.
    for (size_t p = length > 0 ? length - 1 : 0; p >= 1; p--) {
        if (test(path[p - 1]))
            return p;
    }
    return 0;
}

}  // namespace

bool IsAbsolutePath(const char* path) {
    // A drive form such as "C:" counts as absolute too. Testing path[0] first keeps path[1] within
    // an empty text.
    return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

bool NameStaysInFolder(const char* name) {
    if (IsAbsolutePath(name))
        return false;
    // The last part gets the extension, so only a ".." before a separator climbs out.
    const char* part = name;
    for (const char* c = name; *c; c++) {
        if (!IsSeparator(*c))
            continue;
        // In "a/../b" part is at 2 when c reaches the separator at 4, so the two dots between them
        // are caught.
        if (c - part == 2 && part[0] == '.' && part[1] == '.')
            return false;
        part = c + 1;
    }
    return true;
}

void WorkingDirectory(char* out, size_t capacity) {
    char directory[PATH_MAX];
    if (!getcwd(directory, sizeof directory))
        FatalError("Error reading the current directory: %s", std::strerror(errno));
    size_t length = std::strlen(directory);
    // The root already ends in the separator.
    const char* separator = (length > 0 && directory[length - 1] == '/') ? "" : "/";
    JoinInto(out, capacity, directory, separator);
}

const char* AbsoluteFromWorkingDir(const char* path) {
    if (IsAbsolutePath(path)) {
        CopyPrefixInto(working_result, sizeof working_result, path, std::strlen(path));
        return working_result;
    }
    char directory[MAX_PATH_TEXT];
    WorkingDirectory(directory);
    JoinInto(working_result, sizeof working_result, directory, path);
    return working_result;
}

const char* AbsoluteFromRootdir(const char* path) {
    // An absolute path comes back as the caller's own pointer, not as a copy in rootdir_result.
    if (IsAbsolutePath(path))
        return path;
    JoinInto(rootdir_result, sizeof rootdir_result, rootdir, path);
    return rootdir_result;
}

const char* AbsoluteFromRootdirArchived(const char* path) {
    const char* result = AbsoluteFromRootdir(path);
    if (!archive_enabled)
        return result;
    char destination[MAX_PATH_TEXT];
    int length = std::snprintf(destination, sizeof destination, "%s/%s", archive_dir, path);
    // snprintf returns the length the whole text needs, so a value equal to the buffer size
    // already means the terminator did not fit.
    if (length < 0 || length >= static_cast<int>(sizeof destination))
        FatalError("Path too long: %s/%s", archive_dir, path);
    CopyFileCreatingPath(result, destination);
    return result;
}

void SetRootdirFromPath(const char* given) {
    char absolute[MAX_PATH_TEXT];
    const char* path = given;
    if (!IsAbsolutePath(given)) {
        char directory[MAX_PATH_TEXT];
        WorkingDirectory(directory);
        JoinInto(absolute, sizeof absolute, directory, given);
        path = absolute;
    }

    const int word_length = static_cast<int>(std::strlen(BASE_DIRECTORY_WORD));
    const int length = static_cast<int>(std::strlen(path));
    int c = length - 1;
    // Searching from the end makes the last occurrence win when the word appears more than once.
    // Index 0 is not tried, so something must precede the word.
    while (c >= 1 && CompareNoCaseN(path + c, BASE_DIRECTORY_WORD, word_length) != 0)
        c--;
    if (c < 1)
        FatalError("SetRootdirFromPath: no '%s' in %s", BASE_DIRECTORY_WORD, path);

    // The word and the one character after it; a word that ends the path leaves no game folder.
    int root_length = c + word_length + 1;
    if (root_length > length)
        FatalError("No gamedir in %s", path);
    CopyPrefixInto(rootdir, sizeof rootdir, path, static_cast<size_t>(root_length));
    VerbosePrint("rootdir: %s\n", rootdir);

    int end = root_length;
    // The folder name must be closed by a separator, which end + 1 then keeps in gamedir.
    while (end < length && !IsSeparator(path[end]))
        end++;
    if (end == length)
        FatalError("No gamedir in %s", path);
    CopyPrefixInto(gamedir, sizeof gamedir, path, static_cast<size_t>(end + 1));
    VerbosePrint("gamedir: %s\n", gamedir);
}

void AddExtensionIfMissing(char* path, size_t capacity, const char* extension) {
    // i runs from the last character down to 1, so a dot that opens the text is not taken for an
    // extension. Stopping at '/' keeps a dot in a folder name from counting.
    for (size_t i = std::strlen(path); i-- > 1;) {
        if (path[i] == '/')
            break;
        if (path[i] == '.')
            return;
    }
    JoinInto(path, capacity, path, extension);
}

void PrefixIfRelative(char* path, size_t capacity, const char* base) {
    if (path[0] == '/')
        return;
    JoinInto(path, capacity, base, path);
}

// Cuts at the last '/' and drops it too: "a/b" becomes "a". Index 0 is not examined, so "/a"
// becomes empty, as does a name without '/'.
void CutLastComponent(char* path) {
    for (size_t i = std::strlen(path); i-- > 1;) {
        if (path[i] == '/') {
            path[i] = '\0';
            return;
        }
    }
    path[0] = '\0';
}

void CutExtension(char* path) {
    size_t length = std::strlen(path);
    if (length == 0)
        return;
    for (size_t i = length - 1; i > 0;) {
        if (path[i] == '.') {
            path[i] = '\0';
            return;
        }
        // Stepping back before the '/' test ends the search at the folder boundary, so
        // "dir.x/name" stays whole.
        i--;
        if (path[i] == '/')
            return;
    }
}

void DirectoryPart(const char* path, char* out, size_t capacity) {
    // The index is also the length of the part including its separator: "maps/a" gives 5 and
    // "maps/". Without a separator it is 0 and out is empty.
    size_t p = LastIndexAfter(path, IsSeparator);
    CopyPrefixInto(out, capacity, path, p);
}

void BaseNamePart(const char* path, char* out, size_t capacity) {
    const char* start = path + LastIndexAfter(path, [](char c) { return c == '/'; });
    // The name ends at its first dot, so "maps/a.b.c" gives "a", while ExtensionPart starts after
    // the last one and gives "c".
    CopyPrefixInto(out, capacity, start, std::strcspn(start, "."));
}

void ExtensionPart(const char* path, char* out, size_t capacity) {
    size_t p = LastIndexAfter(path, [](char c) { return c == '.'; });
    if (p == 0) {
        CopyPrefixInto(out, capacity, path, 0);
        return;
    }
    CopyPrefixInto(out, capacity, path + p, std::strlen(path + p));
}

void ResetPaths() {
    rootdir[0] = '\0';
    gamedir[0] = '\0';
    archive_dir[0] = '\0';
    source_name[0] = '\0';
    archive_enabled = 0;
    // Pointers handed out earlier from the two result buffers read as empty text after this.
    working_result[0] = '\0';
    rootdir_result[0] = '\0';
}
