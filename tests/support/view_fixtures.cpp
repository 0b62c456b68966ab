// Compiled maps for the view tests, and readers of the OBJ and SVG views.
#include "support/view_fixtures.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "mapfile/bspfile.h"
#include "mapfile/entities.h"

// Builds a small compiled map, a room with a door in it, and reads OBJ and SVG texts back into
// structures that tests can query. FixtureBuilder collects the records box by box;
// RoomAndDoorFixture turns them into lumps and also keeps the plain vertices and faces as expected
// values. The two parsers note faults in their result instead of failing the test themselves:
// ParseObj lists the offending lines, ParseSvg clears well_formed. The test class resets the
// global compiled map before and after each test.
void CompiledMapViewTest::SetUp() {
    ResetBspTables(compiled_map);
    ResetEntities(compiled_map);
}

void CompiledMapViewTest::TearDown() {
    ResetEntities(compiled_map);
    ResetBspTables(compiled_map);
}

namespace {

// A record's position in its list is the number by which other records refer to it, so records are
// only added at the end and not moved or removed.
struct FixtureBuilder {
    ViewFixture fixture;
    std::vector<DiskPlane> planes;
    std::vector<DiskEdge> edges_out;
    std::vector<int32_t> surfedges_out;
    std::vector<DiskFace> faces_out;
    std::vector<DiskTexinfo> texinfo_out;
    std::vector<std::string> texture_names;

    // Returns the index of a texture's record and adds the record on first use. Both lists grow
    // together, so one index serves both: the room's wall, floor and ceiling get 0, 1 and 2, the
    // door's texture gets 3.
    int Texinfo(const std::string& name) {
        for (size_t i = 0; i < texture_names.size(); i++) {
            if (texture_names[i] == name)
                return static_cast<int>(i);
        }
        texture_names.push_back(name);
        texinfo_out.push_back(MakeTexinfo(name));
        return static_cast<int>(texture_names.size()) - 1;
    }

    int Vertex(float x, float y, float z) {
        fixture.vertices.push_back(Vec3{x, y, z});
        return static_cast<int>(fixture.vertices.size()) - 1;
    }

    // One face on the plane with this normal through the corners (any order around the face):
    // stored clockwise from the front, on plane pair 2k with side 0, or with side 1 on a pair
    // whose even plane faces the other way, and with edges stored backwards (negative
    // surfedges) when reversed_edges is set.
    void Face(int model, std::vector<int> corners, Vec3 normal, const std::string& texture,
              bool side_one, bool reversed_edges) {
        std::vector<Vec3> points;
        for (int v : corners)
            points.push_back(fixture.vertices[static_cast<size_t>(v)]);
        // PolygonNormal points to the side from which the corners run counterclockwise. A positive
        // dot product with the wanted normal thus means counterclockwise from the front, and the
        // corners are reversed. The room's floor is such a case: its corners give +z and its
        // normal is +z.
        Vec3 n = PolygonNormal(points);
        if (n.x * normal.x + n.y * normal.y + n.z * normal.z > 0)
            std::reverse(corners.begin(), corners.end());
        const Vec3& p = fixture.vertices[static_cast<size_t>(corners[0])];
        // Any corner serves for the distance, since all of them lie on the plane.
        float dist = p.x * normal.x + p.y * normal.y + p.z * normal.z;
        DiskPlane front{{normal.x, normal.y, normal.z}, dist, 0};
        DiskPlane back{{-normal.x, -normal.y, -normal.z}, -dist, 0};
        DiskFace face{};
        // Taken before the pair is added, so it is the even index of the pair's first plane, for
        // either side.
        face.planenum = static_cast<uint16_t>(planes.size());
        face.side = side_one ? 1 : 0;
        // With side_one the pair starts with the opposite plane, and side 1 tells the reader to
        // turn it round. The door's top at z = 56 is stored as (0 0 -1) with distance -56, then (0
        // 0 1) with distance 56.
        planes.push_back(side_one ? back : front);
        planes.push_back(side_one ? front : back);
        face.first_edge = static_cast<int32_t>(surfedges_out.size());
        face.edge_count = static_cast<int16_t>(corners.size());
        face.texinfo = static_cast<int16_t>(Texinfo(texture));
        for (size_t k = 0; k < corners.size(); k++) {
            uint16_t a = static_cast<uint16_t>(corners[k]);
            // The modulo joins the last corner to the first. Each face adds edges of its own and
            // shares none with its neighbours.
            uint16_t b = static_cast<uint16_t>(corners[(k + 1) % corners.size()]);
            int32_t edge = static_cast<int32_t>(edges_out.size());
            edges_out.push_back(reversed_edges ? DiskEdge{{b, a}} : DiskEdge{{a, b}});
            // A negative surfedge is walked from the edge's second vertex to its first, so {b, a}
            // with a minus sign still runs from a to b. This needs edge numbers above 0, as -0 is
            // 0; the unused edge 0 added by RoomAndDoorFixture ensures that.
            surfedges_out.push_back(reversed_edges ? -edge : edge);
        }
        faces_out.push_back(face);
        // The corners are recorded after the possible reversal, so they match the order stored in
        // the file.
        fixture.faces.push_back(ViewFixtureFace{model, corners, texture, normal});
    }

    // The six faces of the box lo..hi; inward faces look into it.
    void Box(int model, Vec3 lo, Vec3 hi, bool inward, const std::string textures[6], bool side_one,
             bool reversed_edges) {
        int v[8];
        // Bits 0, 1 and 2 of i choose hi for x, y and z: corner 5 (binary 101) is (hi.x, lo.y,
        // hi.z).
        for (int i = 0; i < 8; i++)
            v[i] = Vertex((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        float s = inward ? -1.0f : 1.0f;
        // The order is -x, +x, -y, +y, -z, +z, and textures follows it, so entry 4 is the floor
        // and entry 5 the ceiling of an inward box. The corners only have to go round the side;
        // Face picks the direction from the normal.
        struct Side {
            int corners[4];
            Vec3 normal;
        } sides[6] = {
            {{v[0], v[2], v[6], v[4]}, {-s, 0, 0}}, {{v[1], v[3], v[7], v[5]}, {s, 0, 0}},
            {{v[0], v[1], v[5], v[4]}, {0, -s, 0}}, {{v[2], v[3], v[7], v[6]}, {0, s, 0}},
            {{v[0], v[1], v[3], v[2]}, {0, 0, -s}}, {{v[4], v[5], v[7], v[6]}, {0, 0, s}},
        };
        for (int i = 0; i < 6; i++) {
            std::vector<int> corners(sides[i].corners, sides[i].corners + 4);
            Face(model, corners, sides[i].normal, textures[i], side_one, reversed_edges);
        }
    }
};

// The door's model "*1" names the second model record, so it depends on the door being model 1 in
// RoomAndDoorFixture.
const char kDefaultEntities[] =
    "{\n\"classname\" \"worldspawn\"\n}\n"
    "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 24\"\n}\n"
    "{\n\"classname\" \"light\"\n\"origin\" \"32 96 48\"\n\"light\" \"200\"\n}\n"
    "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n";

DiskModel ModelRecord(int first_face, int face_count, Vec3 lo, Vec3 hi) {
    DiskModel model{};
    model.mins[0] = lo.x;
    model.mins[1] = lo.y;
    model.mins[2] = lo.z;
    model.maxs[0] = hi.x;
    model.maxs[1] = hi.y;
    model.maxs[2] = hi.z;
    model.first_face = first_face;
    model.face_count = face_count;
    return model;
}

}  // namespace

// The room is stored with side 0 and forward edges, the door with side 1 and reversed edges, so
// one file covers both ways of storing a face. An empty entity_text selects the default entities.
ViewFixture RoomAndDoorFixture(const std::string& entity_text) {
    FixtureBuilder b;
    b.Vertex(0, 0, 0);                        // vertex 0 stays unused, as in compiled maps
    b.edges_out.push_back(DiskEdge{{0, 0}});  // so is edge 0
    const std::string room[6] = {"base/wall", "base/wall",  "base/wall",
                                 "base/wall", "base/floor", "base/ceiling"};
    b.Box(0, Vec3{0, 0, 0}, Vec3{128, 128, 64}, true, room, false, false);
    const std::string door[6] = {"base/door", "base/door", "base/door",
                                 "base/door", "base/door", "base/door"};
    b.Box(1, Vec3{16, 40, 0}, Vec3{32, 48, 56}, false, door, true, true);

    ViewFixture& f = b.fixture;
    f.entity_text = entity_text.empty() ? kDefaultEntities : entity_text;
    std::vector<DiskVertex> vertex_records;
    for (const Vec3& v : f.vertices)
        vertex_records.push_back(DiskVertex{{v.x, v.y, v.z}});
    // The face ranges follow the order of the Box calls: the room adds faces 0 to 5, the door 6 to
    // 11. The bounds repeat the corners given there and have to change with them.
    std::vector<DiskModel> model_records = {
        ModelRecord(0, 6, Vec3{0, 0, 0}, Vec3{128, 128, 64}),
        ModelRecord(6, 6, Vec3{16, 40, 0}, Vec3{32, 48, 56}),
    };
    f.file.lumps[LUMP_PLANES] = RecordBytes(b.planes);
    f.file.lumps[LUMP_VERTEXES] = RecordBytes(vertex_records);
    f.file.lumps[LUMP_EDGES] = RecordBytes(b.edges_out);
    f.file.lumps[LUMP_SURFEDGES] = RecordBytes(b.surfedges_out);
    f.file.lumps[LUMP_FACES] = RecordBytes(b.faces_out);
    f.file.lumps[LUMP_TEXINFO] = RecordBytes(b.texinfo_out);
    f.file.lumps[LUMP_MODELS] = RecordBytes(model_records);
    // The lump ends with a zero byte that the fixture's own entity_text does not include.
    f.file.lumps[LUMP_ENTDATA] = f.entity_text + std::string(1, '\0');
    f.file.lumps[LUMP_OPAQUE_BLOCK] = std::string(OPAQUE_BLOCK_SIZE, '\0');
    return f;
}

void WriteViewFixture(const std::string& path, const ViewFixture& fixture) {
    WriteBspFixture(path, fixture.file);
}

// Newell's method: each edge adds its share, so no single corner decides the direction. The result
// is not normalised; its length is twice the area, 32768 for the 128 x 128 floor, so only the
// direction should be relied on. Fewer than three points give a zero vector.
Vec3 PolygonNormal(const std::vector<Vec3>& points) {
    double n[3] = {0, 0, 0};
    for (size_t i = 0; i < points.size(); i++) {
        const Vec3& a = points[i];
        const Vec3& b = points[(i + 1) % points.size()];
        n[0] += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
        n[1] += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
        n[2] += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
    }
    return Vec3{static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
}

// Object and material are running state: a face belongs to the last "o" line and the last "usemtl"
// line before it. Empty lines and comments are skipped, and a line with any keyword other than the
// four handled here is listed as a problem.
ParsedObj ParseObj(const std::string& text) {
    ParsedObj obj;
    std::istringstream in(text);
    std::string line;
    std::string object;
    std::string material;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#')
            continue;
        if (word == "v") {
            Vec3 v{};
            if (!(words >> v.x >> v.y >> v.z))
                obj.problems.push_back(line);
            // A vertex that could not be read is still added, so the vertices after it keep their
            // numbers.
            obj.vertices.push_back(v);
        } else if (word == "o") {
            words >> object;
            obj.object_names.push_back(object);
            // The lookup alone creates the entry, so an object without faces is present with an
            // empty list.
            obj.objects[object];
        } else if (word == "usemtl") {
            words >> material;
            std::string extra;
            if (words >> extra)
                obj.problems.push_back(line);  // a material name is one word
        } else if (word == "f") {
            ParsedObjFace face;
            face.material = material;
            int corner = 0;
            // Corner numbers stay as written. OBJ counts vertices from 1, so corner 1 is
            // vertices[0].
            while (words >> corner)
                face.corners.push_back(corner);
            // The loop stops at the end of the line or at something that is not a number. "f 1 2/3
            // 4" stops at the slash, before the end, and is reported, as is a face ahead of any
            // object.
            if (!words.eof() || object.empty())
                obj.problems.push_back(line);
            obj.objects[object].push_back(face);
        } else {
            obj.problems.push_back(line);
        }
    }
    return obj;
}

namespace {

// Replaces the five predefined references; false for any other use of '&'.
bool DecodeXmlText(const std::string& raw, std::string& out) {
    static const std::pair<const char*, char> kReferences[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}};
    out.clear();
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        bool known = false;
        for (const auto& [reference, c] : kReferences) {
            std::string r(reference);
            if (raw.compare(i, r.size(), r) == 0) {
                out += c;
                // The loop's own step passes the last character: for "&lt;" at 0, i becomes 3 here
                // and 4 in the next round.
                i += r.size() - 1;
                known = true;
                break;
            }
        }
        // out then holds only the text decoded before this '&'.
        if (!known)
            return false;
    }
    return true;
}

// The cast matters because isalnum is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

}  // namespace

// Walks the text tag by tag. open holds the names of the elements not yet closed and open_index
// their positions in svg.elements; both are pushed and popped together. Positions stay valid while
// elements grows. After a fault that leaves the reading position clear, only well_formed changes
// and parsing goes on, so later elements can still be found.
ParsedSvg ParseSvg(const std::string& text) {
    ParsedSvg svg;
    std::vector<std::string> open;
    std::vector<size_t> open_index;
    size_t i = 0;
    auto fail = [&svg]() { svg.well_formed = false; };
    // A fault that leaves the rest of the text unreadable.
    auto broken = [&svg]() {
        svg.well_formed = false;
        return svg;
    };
    while (i < text.size()) {
        size_t lt = text.find('<', i);
        std::string between = text.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
        std::string decoded;
        // This is stricter than XML, which allows a bare '>' in text: here it has to be written as
        // &gt;.
        if (!DecodeXmlText(between, decoded) || between.find('>') != std::string::npos)
            fail();
        if (!open.empty() && open.back() == "title")
            svg.elements[open_index.back()].title += decoded;
        // Only the innermost open element receives text, and child tags can split it:
        // <text>a<tspan>b</tspan>c</text> gives the text element "ac".
        if (!open.empty() && open.back() == "text")
            svg.elements[open_index.back()].text += decoded;
        if (lt == std::string::npos)
            break;
        if (text.compare(lt, 2, "<?") == 0 || text.compare(lt, 4, "<!--") == 0) {
            // The character after '<' tells the two forms apart and sets how many characters of
            // the end mark to pass, 2 or 3. A DOCTYPE is not skipped: it reaches the tag code
            // below, where '!' starts no name, and ends the parse.
            size_t end = text.find(text[lt + 1] == '?' ? "?>" : "-->", lt);
            if (end == std::string::npos)
                return broken();
            i = end + (text[lt + 1] == '?' ? 2 : 3);
            continue;
        }
        // The first '>' ends the tag even inside quotes. An attribute value with a bare '>' is
        // therefore cut, its closing quote is not found and the parse ends.
        size_t gt = text.find('>', lt);
        if (gt == std::string::npos)
            return broken();
        std::string tag = text.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        if (!tag.empty() && tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1))
                return broken();
            // A title's text is handed to its parent, so for <rect><title>Door</title></rect> the
            // rect itself has the title "Door". This comes before the pops, while the last but one
            // entry is still the parent.
            if (open.back() == "title" && open_index.size() >= 2)
                svg.elements[open_index[open_index.size() - 2]].title =
                    svg.elements[open_index.back()].title;
            open.pop_back();
            open_index.pop_back();
            continue;
        }
        // The slash is taken off before the attributes are read, where it would count as an
        // attribute without a name.
        bool self_closing = !tag.empty() && tag.back() == '/';
        if (self_closing)
            tag.pop_back();
        SvgElement element;
        size_t k = 0;
        while (k < tag.size() && IsNameChar(tag[k]))
            element.name += tag[k++];
        if (element.name.empty())
            return broken();
        while (k < tag.size()) {
            while (k < tag.size() && std::isspace(static_cast<unsigned char>(tag[k])))
                k++;
            if (k == tag.size())
                break;
            std::string name;
            while (k < tag.size() && IsNameChar(tag[k]))
                name += tag[k++];
            // The '=' and the opening quote must follow the name directly; spaces around '=' end
            // the parse.
            if (name.empty() || k + 1 >= tag.size() || tag[k] != '=' ||
                (tag[k + 1] != '"' && tag[k + 1] != '\''))
                return broken();
            char quote = tag[k + 1];
            size_t end = tag.find(quote, k + 2);
            if (end == std::string::npos)
                return broken();
            std::string value;
            std::string raw = tag.substr(k + 2, end - k - 2);
            if (!DecodeXmlText(raw, value) || raw.find('<') != std::string::npos)
                fail();
            // XML forbids a repeated attribute. Parsing goes on, and the later value replaces the
            // earlier one.
            if (element.attributes.count(name))
                fail();
            element.attributes[name] = value;
            k = end + 1;
        }
        svg.elements.push_back(element);
        // A self-closing element has no content, so it is listed but not put on the stack, where
        // it would wait for a closing tag.
        if (!self_closing) {
            open.push_back(element.name);
            open_index.push_back(svg.elements.size() - 1);
        }
    }
    if (!open.empty())
        fail();
    return svg;
}

// The pointers lead into svg.elements, so svg has to outlive them and stay unchanged while they
// are used. An empty css_class accepts every element with the name.
std::vector<const SvgElement*> SvgElementsOf(const ParsedSvg& svg, const std::string& name,
                                             const std::string& css_class) {
    std::vector<const SvgElement*> found;
    for (const SvgElement& element : svg.elements) {
        if (element.name != name)
            continue;
        if (!css_class.empty()) {
            auto it = element.attributes.find("class");
            if (it == element.attributes.end())
                continue;
            // The class attribute is a list of words, so "wall door" matches "door" but not "do".
            std::istringstream classes(it->second);
            std::string c;
            bool has = false;
            while (classes >> c)
                has = has || c == css_class;
            if (!has)
                continue;
        }
        found.push_back(&element);
    }
    return found;
}

// Turns a points attribute back into map coordinates at z = 0. SVG's y grows downwards, so it is
// negated: "64,-32" becomes (64, 32, 0). One pair without a comma makes the whole result empty.
std::vector<Vec3> SvgPlanPoints(const std::string& points) {
    std::vector<Vec3> out;
    std::istringstream in(points);
    std::string pair;
    while (in >> pair) {
        size_t comma = pair.find(',');
        if (comma == std::string::npos)
            return {};
        float x = std::strtof(pair.substr(0, comma).c_str(), nullptr);
        float y = std::strtof(pair.substr(comma + 1).c_str(), nullptr);
        out.push_back(Vec3{x, -y, 0});
    }
    return out;
}
