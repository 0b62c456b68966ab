// The portal file reader: a small cursor over the text that knows its line for messages.
#include "vis/portal_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/errors.h"
#include "common/files.h"

namespace {

constexpr char PORTAL_FILE_MAGIC[] = "PRT1";

// The text is borrowed, not copied, so it has to outlive the cursor. Reading only moves forward:
// each method leaves at just past what it took or ends in Fail. line grows only where a line end
// is passed, in SkipSpace and EndLine, so a message names the line being read.
struct Cursor {
    const char* at;
    const char* end;
    const char* name;
    int line = 1;

    // Skips blanks (not line ends).
    void SkipBlanks() {
        // A carriage return counts as a blank, so lines ending in "\r\n" still satisfy EndLine.
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r'))
            at++;
    }
    // Skips blanks and line ends, counting lines.
    void SkipSpace() {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) {
            if (*at == '\n')
                line++;
            at++;
        }
    }
    // strtol and strtod would read on past a line end, so numbers never start at one.
    bool AtLineEnd() const { return at >= end || *at == '\n'; }
    [[noreturn]] void Fail(const char* what) const {
        FatalError("%s line %i: %s", name, line, what);
    }
    // A whole number on the current line.
    long Integer(const char* what) {
        SkipBlanks();
        if (AtLineEnd())
            Fail(what);
        char* stop = nullptr;
        errno = 0;
        long value = std::strtol(at, &stop, 10);
        // No digits leave stop at the start, and a value beyond the range of long sets errno,
        // which had to be cleared first because a successful strtol leaves it alone. From "12abc"
        // this takes 12 and leaves "abc" for the next read to refuse.
        if (stop == at || errno != 0 || stop > end)
            Fail(what);
        at = stop;
        return value;
    }
    double Number(const char* what) {
        SkipBlanks();
        if (AtLineEnd())
            Fail(what);
        char* stop = nullptr;
        double value = std::strtod(at, &stop);
        // strtod accepts "inf" and "nan" and turns an overflow into infinity. The finite test is
        // needed beside the range test because a comparison with NaN is false and would let it
        // through.
        if (stop == at || stop > end || !std::isfinite(value) ||
            std::fabs(value) > MAX_PORTAL_COORDINATE)
            Fail(what);
        at = stop;
        return value;
    }
    void Expect(char c, const char* what) {
        SkipBlanks();
        if (at >= end || *at != c)
            Fail(what);
        at++;
    }
    // Ends the current line: only blanks may remain on it.
    void EndLine() {
        SkipBlanks();
        if (at < end && *at != '\n')
            Fail("unexpected text at the end of the line");
        // A last line without a line end is accepted too; the cursor then stays at the end of the
        // text.
        if (at < end) {
            at++;
            line++;
        }
    }
};

void ReadCorner(Cursor& cursor, VisVec& point) {
    cursor.Expect('(', "expected \"(\" before a portal corner");
    point.x = cursor.Number("expected a corner coordinate");
    point.y = cursor.Number("expected a corner coordinate");
    point.z = cursor.Number("expected a corner coordinate");
    cursor.Expect(')', "expected \")\" after a portal corner");
}

// With cluster_count 2, the line "3 0 1 (0 0 0) (64 0 0) (0 64 0)" gives three corners and
// clusters 0 and 1. The index serves only the messages.
PortalRecord ReadPortalLine(Cursor& cursor, int cluster_count, int index) {
    PortalRecord record;
    // Taken before EndLine moves the cursor on to the next line.
    record.line = cursor.line;
    long points = cursor.Integer("expected the corner count of a portal");
    // Checked while still a long, before the narrowing below; the upper bound also keeps the
    // corner loop inside the winding's fixed array.
    if (points < 3 || points > MAX_PORTAL_FILE_POINTS) {
        FatalError("%s line %i: portal %i has %li corners, not 3 to %i", cursor.name, cursor.line,
                   index, points, MAX_PORTAL_FILE_POINTS);
    }
    for (int side = 0; side < 2; side++) {
        long cluster = cursor.Integer("expected the clusters of a portal");
        // A file with a cluster count of 0 can therefore hold no portals.
        if (cluster < 0 || cluster >= cluster_count) {
            FatalError("%s line %i: portal %i names cluster %li, outside 0 .. %i", cursor.name,
                       cursor.line, index, cluster, cluster_count - 1);
        }
        record.clusters[side] = static_cast<int>(cluster);
    }
    record.winding.count = static_cast<int>(points);
    for (int i = 0; i < record.winding.count; i++)
        ReadCorner(cursor, record.winding.points[i]);
    cursor.EndLine();
    return record;
}

}  // namespace

PortalFile ParsePortalFile(const std::string& text, const char* name) {
    // std::string keeps a null after its last character, which stops strtol and strtod at the end
    // of the text.
    Cursor cursor{text.data(), text.data() + text.size(), name};
    size_t magic_length = std::strlen(PORTAL_FILE_MAGIC);
    if (text.compare(0, magic_length, PORTAL_FILE_MAGIC) != 0)
        cursor.Fail("not a portal file (the first line is not \"PRT1\")");
    cursor.at += magic_length;
    // Refuses a first line such as "PRT12", which passes the prefix comparison.
    cursor.EndLine();

    PortalFile file;
    long clusters = cursor.Integer("expected the cluster count");
    if (clusters < 0 || clusters > MAX_VIS_CLUSTERS) {
        FatalError("%s line %i: cluster count %li is outside 0 .. %i", name, cursor.line, clusters,
                   MAX_VIS_CLUSTERS);
    }
    cursor.EndLine();
    long portals = cursor.Integer("expected the portal count");
    // Tested before the reserve below, so a wild count in the header never becomes a huge
    // allocation.
    if (portals < 0 || portals > MAX_VIS_PORTALS) {
        FatalError("%s line %i: portal count %li is outside 0 .. %i", name, cursor.line, portals,
                   MAX_VIS_PORTALS);
    }
    cursor.EndLine();
    file.cluster_count = static_cast<int>(clusters);
    file.portals.reserve(static_cast<size_t>(portals));
    for (int i = 0; i < portals; i++) {
        // Only blanks are skipped here, so an empty line between portals is an error in
        // ReadPortalLine.
        cursor.SkipBlanks();
        if (cursor.at >= cursor.end) {
            FatalError("%s: %li portals announced, the file ends after %i", name, portals, i);
        }
        file.portals.push_back(ReadPortalLine(cursor, file.cluster_count, i));
    }
    // Empty lines after the last portal are allowed; anything else there means the header's count
    // is too low.
    cursor.SkipSpace();
    if (cursor.at < cursor.end)
        cursor.Fail("more portal lines than the header announces");
    return file;
}

PortalFile ReadPortalFile(const char* path) {
    char* raw = nullptr;
    int length = LoadWholeFile(path, &raw);
    // Frees the loaded buffer on leaving; the parser works on a string copy.
    std::unique_ptr<char, decltype(&std::free)> data(raw, &std::free);
    return ParsePortalFile(std::string(raw, static_cast<size_t>(length)), path);
}
