// The compiled map as a self-contained 3-D page: the page text of html_view_page.cpp around the
// map's data, written as JSON.
#include "views/html_view.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "common/files.h"
#include "mapfile/bspfile.h"
#include "views/view_geometry.h"
#include "views/view_inputs.h"

namespace {

// A JSON string that is also safe inside a script element: "<", ">" and "&" are written as
// escapes, so no text of the map can close the element, and bytes outside ASCII become '?'.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < ' ' || c == '<' || c == '>' || c == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += u >= 127 ? '?' : c;
        }
    }
    return out + "\"";
}

// Appends numbers to a JSON array text, with a line break now and then to keep lines short.
struct NumberList {
    std::string text = "[";
    int count = 0;

    void Add(const std::string& number) {
        if (count > 0)
            text += (count % 24 == 0) ? ",\n" : ",";
        text += number;
        count++;
    }
    void Add(float value) { Add(FormatViewReal(value)); }
    void Add(int value) { Add(std::to_string(value)); }
    std::string Close() const { return text + "]"; }
};

std::string VertexList(const CompiledMap& tables) {
    NumberList list;
    for (int v = 0; v < tables.numvertexes; v++) {
        for (float component : tables.vertexes[v].point)
            list.Add(component);
    }
    return list.Close();
}

std::string NormalList(const CompiledMap& tables) {
    NumberList list;
    for (int p = 0; p < tables.numdiskplanes; p++) {
        for (float component : tables.diskplanes[p].normal)
            list.Add(component);
    }
    return list.Close();
}

// A model's faces as one flat list: plane, corner count, then the corners' vertex indices.
std::string ModelFaceList(const ViewMap& map, const ViewModel& model) {
    NumberList list;
    for (int i = model.first_face; i < model.first_face + model.face_count; i++) {
        const ViewFace& face = map.faces[static_cast<size_t>(i)];
        list.Add(face.plane);
        list.Add(static_cast<int>(face.corners.size()));
        for (int v : face.corners)
            list.Add(v);
    }
    return list.Close();
}

std::string ModelList(const ViewMap& map) {
    std::string text = "[";
    for (const ViewModel& model : map.models) {
        if (text.size() > 1)
            text += ",\n";
        text += "{\"model\":" + std::to_string(model.model) +
                ",\"entity\":" + std::to_string(model.entity) +
                ",\"classname\":" + JsonString(model.classname) +
                ",\"faces\":" + ModelFaceList(map, model) + "}";
    }
    return text + "]";
}

std::string EntityList(const ViewMap& map) {
    std::string text = "[";
    for (const ViewEntity& entity : map.point_entities) {
        if (text.size() > 1)
            text += ",\n";
        // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on the long chain.
        text += "[";
        text += std::to_string(entity.entity);
        text += ",";
        text += JsonString(entity.classname);
        for (float component : {entity.origin.x, entity.origin.y, entity.origin.z}) {
            text += ",";
            text += FormatViewReal(component);
        }
        text += "]";
    }
    return text + "]";
}

std::string TraceList(const LeakTrace* trace) {
    if (!trace)
        return "null";
    NumberList list;
    for (const Vec3& p : trace->points) {
        list.Add(p.x);
        list.Add(p.y);
        list.Add(p.z);
    }
    return list.Close();
}

// [x, y, z, outside] of the last trace point the world's brushes enclose (outside: the first
// point from the entity that they do not), or null.
std::string TraceExitList(const CompiledMap& tables, const LeakTrace* trace, const ViewMap& map) {
    if (!trace)
        return "null";
    TraceExit exit = FindTraceExit(tables, trace->points, map);
    if (!exit.found)
        return "null";
    NumberList list;
    list.Add(exit.point.x);
    list.Add(exit.point.y);
    list.Add(exit.point.z);
    list.Add(exit.outside);
    return list.Close();
}

// Each portal as [cluster, cluster, x, y, z, x, y, z, ...].
std::string PortalList(const PortalFileContents* portals) {
    if (!portals)
        return "null";
    std::string text = "[";
    for (const ViewPortal& portal : portals->portals) {
        if (text.size() > 1)
            text += ",\n";
        NumberList list;
        list.Add(portal.clusters[0]);
        list.Add(portal.clusters[1]);
        for (const Vec3& p : portal.points) {
            list.Add(p.x);
            list.Add(p.y);
            list.Add(p.z);
        }
        text += list.Close();
    }
    return text + "]";
}

void WriteText(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

void WriteHtmlView(const char* path, const char* name, const CompiledMap& tables,
                   const ViewMap& map, const LeakTrace* trace, const PortalFileContents* portals) {
    std::string data = "{\"name\":" + JsonString(name) + ",\n\"vertices\":" + VertexList(tables) +
                       ",\n\"normals\":" + NormalList(tables) + ",\n\"models\":" + ModelList(map) +
                       ",\n\"entities\":" + EntityList(map) + ",\n\"trace\":" + TraceList(trace) +
                       ",\n\"trace_exit\":" + TraceExitList(tables, trace, map) +
                       ",\n\"portals\":" + PortalList(portals) + "}";
    AtomicOutput output;
    BeginAtomicOutput(output, path);
    WriteText(output.stream, HTML_VIEW_PAGE_HEAD);
    WriteText(output.stream, EscapeViewText(name));
    WriteText(output.stream, HTML_VIEW_PAGE_BODY);
    WriteText(output.stream, data);
    WriteText(output.stream, HTML_VIEW_PAGE_TAIL);
    FinishAtomicOutput(output);
}
