// The gallery program: one window whose pages show the look kit's sections.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <set>
#include <string>

#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "app/paint/particles.h"
#include "app/shell/frame.h"
#include "app/shell/snapshot.h"
#include "app/shell/startup.h"
#include "base/json_util.h"
#include "gallery.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/window.h"

namespace nb {
namespace {

// Opens one window through gui::run_window and feeds it two callbacks, raw_input_hook and update,
// which create_gallery builds. Both set the context's time from the frame number, so input and
// drawing share one clock that does not follow the machine's speed. create_gallery reads the
// settings and the page name from the environment and keeps the matching sections in a
// GalleryWindow that both callbacks hold. An update then lays those sections out in a grid and
// draws them, and they log named points through gallery_probe. Environment values that cannot be
// used end the program through fail.
constexpr double kFrameStep = 1.0 / 60.0;
constexpr float kCellMargin = 10.0f;
constexpr float kTitleSize = 12.0f;

// A variable that is set but empty counts as unset and gives the fallback too.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

// Exit code 2 tells a bad environment value apart from main's 1 for a window run that failed.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "gallery: %s\n", message.c_str());
    std::exit(2);
}

AppSettings gallery_settings() {
    const std::string text = env_or("NB_GALLERY_SETTINGS", "{}");
    // The last argument turns exceptions off: a syntax error comes back as a discarded value,
    // tested below.
    Json object = Json::parse(text, nullptr, false);
    if (object.is_discarded()) fail("NB_GALLERY_SETTINGS is not JSON: " + text);
    auto settings = deserialize_app_settings(object);
    if (!settings) fail("NB_GALLERY_SETTINGS: " + settings.error());
    return *settings;
}

// The order of these calls is the order of the cells on the "all" page, since create_gallery
// filters the list without sorting it.
std::vector<GallerySection> all_sections() {
    std::vector<GallerySection> out;
    gallery_paint_sections(out);
    gallery_text_sections(out);
    gallery_panel_sections(out);
    gallery_particle_sections(out);
    gallery_widget_sections(out);
    return out;
}

struct GalleryWindow {
    explicit GalleryWindow(App a) : app(std::move(a)) {}
    App app;
    std::string page;
    std::vector<GallerySection> sections;
    // The last line logged for a probe, by probe name, which gallery_probe compares with the new
    // one.
    std::map<std::string, std::string> probes_logged;
};

void draw_sections(Gallery& gallery, const std::vector<GallerySection>& sections) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The gallery window itself has no background, so this fill behind it is what shows between
    // the sections.
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
        gallery.app.theme.surface0.word());
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    // Begin takes up the padding, so it is popped right after and the sections draw with the usual
    // style.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("gallery", nullptr, flags);
    ImGui::PopStyleVar();
    // Without sections, columns would be 0 and the row count would divide by zero.
    if (!sections.empty()) {
        const int n = static_cast<int>(sections.size());
        const int columns = gallery.page == "all" ? std::min(n, 5) : std::min(n, 3);
        // Rounds up so that a part-filled last row counts: 7 sections in 3 columns give (7 + 2) /
        // 3 = 3 rows.
        const int rows = (n + columns - 1) / columns;
        const float cell_w = viewport->Size.x / float(columns);
        const float cell_h = viewport->Size.y / float(rows);
        for (int i = 0; i < n; ++i) {
            const float x = viewport->Pos.x + cell_w * float(i % columns) + kCellMargin;
            const float y = viewport->Pos.y + cell_h * float(i / columns) + kCellMargin;
            // x and y already hold the left and top margin, so two margins come off the size. At
            // 1400 px and 5 columns a cell is 280 px wide and its area 260.
            const Rect area{x, y, x + cell_w - 2 * kCellMargin, y + cell_h - 2 * kCellMargin};
            ImGui::SetCursorScreenPos(ImVec2(area.min_x, area.min_y));
            // The children share the name "section"; without the index they would be one and the
            // same child window.
            ImGui::PushID(i);
            ImGui::BeginChild("section", ImVec2(area.width(), area.height()), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                  ImGuiWindowFlags_NoBackground);
            sections[i].draw(gallery, area);
            // ImGui wants EndChild whatever BeginChild returned, which is why its result is not
            // tested.
            ImGui::EndChild();
            ImGui::PopID();
        }
    }
    ImGui::End();
}

}  // namespace

// The body starts 22 px below the area's top (12 for the title, 10 for the gap) even when the font
// is missing and no title is drawn.
Rect gallery_section_body(Gallery& gallery, const Rect& area, const char* title) {
    ImFont* font = gallery.ctx.fonts.font(gui::FontFamily::Semibold, kTitleSize);
    if (font) {
        ImGui::GetWindowDrawList()->AddText(font, kTitleSize, ImVec2(area.min_x, area.min_y),
                                            gallery.app.theme.text3.word(), title);
    }
    return Rect{area.min_x, area.min_y + kTitleSize + 10.0f, area.max_x, area.max_y};
}

void gallery_probe(Gallery& gallery, const std::string& name, float x, float y) {
    char line[200];
    std::snprintf(line, sizeof line, "probe %s %.1f,%.1f", name.c_str(), x, y);
    // A new name gets an empty string here, which never equals a line starting with "probe", so
    // the first position is logged. After that a line is written when the text changes; moves lost
    // in rounding to one decimal are not.
    std::string& last = gallery.probes_logged[name];
    if (last == line) return;
    last = line;
    gui::FrameLog::instance().frame_line(gallery.ctx.frame, line);
}

// Gives the current window's list, which during a section's draw is that section's child, so
// shapes are clipped to its area.
ImDrawList* gallery_painter() { return ImGui::GetWindowDrawList(); }

namespace {

gui::AppInterface create_gallery(gui::GuiContext& ctx) {
    ctx.install_image_loader();
    install_fonts(ctx, "sf-pro");
    ctx.dark_theme = true;
    AppHooks hooks;
    hooks.build_theme = build_theme;
    // No library behind the gallery: nothing it draws sends a request.
    auto window = std::make_shared<GalleryWindow>(new_app(nullptr, std::move(hooks), [] {}));
    App& app = window->app;
    app.settings = gallery_settings();
    // The theme is derived from the settings, so they have to be loaded first.
    app.theme = build_theme(app.settings);
    app.settings_loaded = true;
    read_automation_env(app);
    window->page = env_or("NB_GALLERY", "all");
    for (const GallerySection& s : all_sections()) {
        if (window->page == "all" || window->page == s.page) window->sections.push_back(s);
    }
    // A page name used by a new section has to be added here as well, or asking for it ends the
    // program although its sections were found.
    const std::set<std::string> pages = {"all", "paint", "text", "panels", "particles", "widgets"};
    if (!pages.count(window->page)) fail("no page named " + window->page);

    gui::AppInterface iface;
    // Both lambdas copy the shared_ptr, which keeps the window's state alive after this function
    // returns.
    iface.raw_input_hook = [window](gui::GuiContext& c, gui::RawInput& input) {
        // The input is read on the virtual clock too (clicks, drags, double clicks).
        c.time = double(c.frame) * kFrameStep;
        if (auto step = run_ui_script(window->app, input)) gui::FrameLog::instance().frame_line(c.frame, "step " + *step);
    };
    iface.update = [window](gui::GuiContext& c) {
        // The virtual clock: frame n is drawn at n / 60 s whatever the machine's speed.
        c.time = double(c.frame) * kFrameStep;
        App& a = window->app;
        advance_frame_clock(a, c.time);
        apply_font_and_zoom(a, c);
        restyle_widgets(a);
        Gallery gallery{a, c, window->page, window->probes_logged};
        draw_sections(gallery, window->sections);
        spawn_click_effect(a, c);
        // Runs after the sections because they may add particles to app.fx while they draw.
        update_particles(a, c);
        finish_frame_automation(a, c);
    };
    iface.clear_color = {kClearColor[0], kClearColor[1], kClearColor[2], kClearColor[3]};
    return iface;
}

std::pair<int, int> gallery_size() {
    const std::string text = env_or("NB_GALLERY_SIZE", "1400x900");
    int w = 0, h = 0;
    // Both numbers must be read: "1400" alone gives 1 and is refused, as is a side under 200.
    if (std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2 || w < 200 || h < 200) fail("bad NB_GALLERY_SIZE " + text);
    return {w, h};
}

}  // namespace
}  // namespace nb

int main() {
    nb::gui::WindowOptions options;
    options.title = "Nimbrel gallery";
    options.app_name = "nimbrel-gallery";
    options.app_id = "org.nimbrel.Gallery";
    // Read before the window opens, so a bad size ends the program without showing one.
    std::tie(options.width, options.height) = nb::gallery_size();
    options.drag_and_drop = false;
    const nb::Status ran = nb::gui::run_window(options, nb::create_gallery);
    if (!ran) {
        std::fprintf(stderr, "gallery: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}
