// Readers of the leak trace and the portal file for the views. Both are text a map maker may have
// edited, truncated or mixed up with another file, so every line is checked and the first fault
// is reported with its line number.
#include "views/view_inputs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/errors.h"
#include "common/files.h"

namespace {

// Longest piece of a bad line quoted in a message.
constexpr size_t QUOTED_TEXT = 60;
// Most clusters a portal file may name: one per leaf of a compiled map.
constexpr long MAX_VIEW_CLUSTERS = 65536;

struct TextLines {
    std::string text;
    size_t position = 0;
    int number = 0;  // of the line last read, from 1
};

TextLines LoadTextLines(const char* path) {
    char* data = nullptr;
    int length = LoadWholeFile(path, &data);
    TextLines lines;
    lines.text.assign(data, static_cast<size_t>(length));
    std::free(data);
    return lines;
}

// The next line without its line break (and a CR before it); false at the end of the text.
bool NextLine(TextLines& lines, std::string& line) {
    if (lines.position >= lines.text.size())
        return false;
    size_t end = lines.text.find('\n', lines.position);
    if (end == std::string::npos)
        end = lines.text.size();
    line.assign(lines.text, lines.position, end - lines.position);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    lines.position = end + 1;
    lines.number++;
    return true;
}

bool IsBlank(const std::string& line) {
    for (char c : line) {
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

// The line cut to a readable length, with unprintable bytes shown as '?'.
std::string Quoted(const std::string& line) {
    std::string shown;
    for (size_t i = 0; i < line.size() && i < QUOTED_TEXT; i++) {
        unsigned char u = static_cast<unsigned char>(line[i]);
        shown += (u < ' ' || u >= 127) ? '?' : line[i];
    }
    if (line.size() > QUOTED_TEXT)
        shown += "...";
    return shown;
}

// Reads numbers and single characters from one line, skipping spaces and tabs between them.
struct LineCursor {
    const char* p;

    void SkipSpace() {
        while (*p == ' ' || *p == '\t')
            p++;
    }
    bool Number(double& value) {
        SkipSpace();
        char* end = nullptr;
        value = std::strtod(p, &end);
        if (end == p || !std::isfinite(value))
            return false;
        p = end;
        return true;
    }
    bool Integer(long& value) {
        SkipSpace();
        char* end = nullptr;
        errno = 0;
        value = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || (*end != '\0' && *end != ' ' && *end != '\t'))
            return false;
        p = end;
        return true;
    }
    bool Character(char c) {
        SkipSpace();
        if (*p != c)
            return false;
        p++;
        return true;
    }
    // Only spaces and tabs are left; a NUL byte inside the line is not its end.
    bool AtEnd(const std::string& line) {
        SkipSpace();
        return p == line.c_str() + line.size();
    }
};

bool ReadPoint(LineCursor& cursor, Vec3& point) {
    double x = 0;
    double y = 0;
    double z = 0;
    if (!cursor.Number(x) || !cursor.Number(y) || !cursor.Number(z))
        return false;
    point = Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

// A header line of the portal file holding one whole number from 0 to most.
long ReadHeaderCount(const char* path, TextLines& lines, const char* what, long most) {
    std::string line;
    if (!NextLine(lines, line))
        FatalError("%s: the file ends before the %s (line %i)", path, what, lines.number + 1);
    LineCursor cursor{line.c_str()};
    long value = 0;
    if (!cursor.Integer(value) || !cursor.AtEnd(line) || value < 0 || value > most)
        FatalError("%s line %i: expected the %s (0 to %li), found \"%s\"", path, lines.number, what,
                   most, Quoted(line).c_str());
    return value;
}

ViewPortal ReadPortalLine(const char* path, const TextLines& lines, const std::string& line,
                          long cluster_count) {
    LineCursor cursor{line.c_str()};
    long point_count = 0;
    if (!cursor.Integer(point_count) || point_count < 3 || point_count > MAX_VIEW_PORTAL_POINTS)
        FatalError("%s line %i: a portal line starts with its point count (3 to %i), found \"%s\"",
                   path, lines.number, MAX_VIEW_PORTAL_POINTS, Quoted(line).c_str());
    ViewPortal portal;
    for (int& cluster : portal.clusters) {
        long value = 0;
        if (!cursor.Integer(value) || value < 0 || value >= cluster_count)
            FatalError("%s line %i: cluster numbers run from 0 to %li, found \"%s\"", path,
                       lines.number, cluster_count - 1, Quoted(line).c_str());
        cluster = static_cast<int>(value);
    }
    for (long k = 0; k < point_count; k++) {
        Vec3 point{};
        if (!cursor.Character('(') || !ReadPoint(cursor, point) || !cursor.Character(')'))
            FatalError(
                "%s line %i: point %li of %li is not \"( x y z )\" with finite numbers: "
                "\"%s\"",
                path, lines.number, k + 1, point_count, Quoted(line).c_str());
        portal.points.push_back(point);
    }
    if (!cursor.AtEnd(line))
        FatalError("%s line %i: text after the %li points: \"%s\"", path, lines.number, point_count,
                   Quoted(line).c_str());
    return portal;
}

}  // namespace

LeakTrace ReadLeakTrace(const char* path) {
    TextLines lines = LoadTextLines(path);
    LeakTrace trace;
    std::string line;
    while (NextLine(lines, line)) {
        if (IsBlank(line))
            continue;
        LineCursor cursor{line.c_str()};
        Vec3 point{};
        if (!ReadPoint(cursor, point) || !cursor.AtEnd(line))
            FatalError("%s line %i: expected three finite numbers \"x y z\", found \"%s\"", path,
                       lines.number, Quoted(line).c_str());
        trace.points.push_back(point);
    }
    if (trace.points.empty())
        FatalError("%s holds no points", path);
    return trace;
}

PortalFileContents ReadPortalFileForView(const char* path) {
    TextLines lines = LoadTextLines(path);
    std::string line;
    if (!NextLine(lines, line) || line != "PRT1")
        FatalError("%s line 1: expected \"PRT1\", found \"%s\"", path, Quoted(line).c_str());
    PortalFileContents contents;
    contents.cluster_count =
        static_cast<int>(ReadHeaderCount(path, lines, "cluster count", MAX_VIEW_CLUSTERS));
    long portal_count = ReadHeaderCount(path, lines, "portal count", 0x7fffffffL);
    while (NextLine(lines, line)) {
        if (IsBlank(line))
            continue;
        if (static_cast<long>(contents.portals.size()) == portal_count)
            FatalError("%s line %i: more portal lines than the %li of line 3", path, lines.number,
                       portal_count);
        contents.portals.push_back(ReadPortalLine(path, lines, line, contents.cluster_count));
    }
    if (static_cast<long>(contents.portals.size()) != portal_count)
        FatalError("%s: line 3 announces %li portals, but the file holds %zu", path, portal_count,
                   contents.portals.size());
    return contents;
}
