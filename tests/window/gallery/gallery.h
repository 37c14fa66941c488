#pragma once
// The gallery: a test program that draws every painter, text helper, panel
// and widget of the look kit on pages of its own, so window tests can look at
// them in pixels and the benchmark can time them. It runs on a virtual clock
// of 60 frames a second, so a frame number always draws the same picture.
//
// "NB_GALLERY" names the page ("paint", "text", "panels", "particles",
// "widgets", or "all": every section at once in a grid); "NB_GALLERY_SETTINGS"
// is a settings object laid over the defaults (the look under test);
// "NB_GALLERY_SIZE" is the window's size ("1400x900" unless given). The
// automation of the program ("NB_SCRIPT", "NB_SCREENSHOT", the frame log)
// works as it does there.
#include <map>
#include <string>
#include <vector>

#include "app/model/app.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

struct Gallery {
    App& app;
    gui::GuiContext& ctx;
    std::string page;
    std::map<std::string, std::string>& probes_logged;  // name to its last line
};

// One section draws itself inside `area`, in window points, through the
// current ImGui window (a child window covering `area`).
using GallerySectionFn = void (*)(Gallery& gallery, const Rect& area);

struct GallerySection {
    const char* page;  // the page that shows it alone
    const char* title;
    GallerySectionFn draw;
};

// The sections of each file, in drawing order.
void gallery_paint_sections(std::vector<GallerySection>& out);
void gallery_text_sections(std::vector<GallerySection>& out);
void gallery_panel_sections(std::vector<GallerySection>& out);
void gallery_particle_sections(std::vector<GallerySection>& out);
void gallery_widget_sections(std::vector<GallerySection>& out);

// Writes "probe NAME X,Y" to the frame log when NAME's point is new or has
// moved: the point a test reads in the screenshot (the last line counts).
void gallery_probe(Gallery& gallery, const std::string& name, float x, float y);

// The painter of the current window (the section's child window).
ImDrawList* gallery_painter();

// Draws a section's title in its top-left corner and gives the area below it.
Rect gallery_section_body(Gallery& gallery, const Rect& area, const char* title);

}  // namespace nb
