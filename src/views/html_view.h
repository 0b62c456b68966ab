// A self-contained HTML page that shows the compiled map in 3-D with plain WebGL: faces shaded
// by plane, an orbit and a fly camera, and switches for the brush-entity models, the portals of
// a portal file and a leak trace. The page loads nothing from anywhere.
#pragma once

struct CompiledMap;
struct ViewMap;
struct LeakTrace;
struct PortalFileContents;

// Writes the page of map, collected from tables, through atomic output; trace and portals may be
// null. name is shown in the page's title.
void WriteHtmlView(const char* path, const char* name, const CompiledMap& tables,
                   const ViewMap& map, const LeakTrace* trace, const PortalFileContents* portals);

// The page around its title and its data: up to the title, from the title to the data, and
// after the data (the viewer itself).
extern const char HTML_VIEW_PAGE_HEAD[];
extern const char HTML_VIEW_PAGE_BODY[];
extern const char HTML_VIEW_PAGE_TAIL[];
