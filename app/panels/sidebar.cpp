/*
 * Draws the navigation column for each frame and turns clicks into changes of the app's view and
 * category filter. draw_sidebar paints the surface, then the brand, the Settings row and a
 * scrolling child with the sections. The rows come from sidebar_rows and the lit one from
 * sidebar_active_key; both build the same key strings, so a change to one format has to be made in
 * both. app.sidebar carries the active row's rectangle into the next frame, because the highlight
 * is drawn before the rows are laid out. A row click in the scroll area is held until drawing is
 * over and then handed to click_sidebar_row.
 */
#include "app/panels/sidebar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/kit/inputs.h"
#include "app/kit/panels.h"
#include "app/kit/text.h"
#include "app/layout/area_window.h"
#include "app/look/theme.h"
#include "app/model/dispatcher.h"
#include "app/model/library_requests.h"
#include "app/paint/row_highlight.h"
#include "app/shell/startup.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/script_targets.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/image.h"

namespace nb {

namespace {

// Serves as the glide target while no row is active. It must not enter the interpolation or reach
// the painter, so glide_value and show_sidebar_contents both test for it.
constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr float kPanelRoundness = 18.0f;
constexpr float kEdgeLineAlpha = 0.062f;
constexpr double kIntroDelay = 0.02;
constexpr double kIntroTime = 0.38;
constexpr float kIntroRise = 6.0f;
constexpr float kHeaderFloating = 60.0f;
constexpr float kHeaderClassic = 56.0f;
constexpr float kBrandPadFloating = 4.0f;
constexpr float kBrandTextSize = 15.0f;
constexpr float kBrandRoundness = 10.0f;
constexpr float kBrandHoverAlpha = 0.045f;
constexpr float kIconGrow = 3.0f;
constexpr int kAppIconSide = 64;
constexpr float kBottomBand = 52.0f;
constexpr float kSeparatorAlpha = 0.038f;
constexpr float kRowInset = 8.0f;
constexpr float kSettingsRowHeight = 33.0f;
constexpr float kSettingsRowMin = 28.0f;
constexpr float kSidebarSectionGap = 16.0f;
constexpr float kEndGap = 14.0f;
constexpr float kEmptyHeight = 24.0f;
constexpr float kEmptyTextSize = 11.5f;
constexpr float kFieldGap = 3.5f;
constexpr float kFieldHeight = 30.0f;
constexpr float kFieldTextSize = 12.0f;
constexpr double kGlideTime = 0.24;
constexpr float kHighlightFadeTime = 0.16f;

// Without a colour the dot takes the theme's text3; a given colour is adjusted by the theme's
// contrast first.
Color32 dot_color(const Theme& t, std::optional<Rgb> rgb) {
    return rgb ? scale_brightness(t.contrast, opaque(*rgb)) : t.text3;
}

// A collection's colour is a "#" and six hex digits, or none.
std::optional<Rgb> collection_rgb(const std::optional<std::string>& color) {
    // Length and "#" are checked before parsing, so "#FFF" or an empty string counts as no colour
    // and dot_color falls back to text3.
    if (!color || color->size() != 7 || color->front() != '#') return std::nullopt;
    return parse_hex_color(*color);
}

// ---- The application icon ----

struct AppIconTexture {
    std::uint32_t id = 0;
    // Kept apart from id: it is set once the upload has run, whatever id came back, so an id of 0
    // does not lead to a new texture in each frame.
    bool made = false;
};

// The embedded icon at 64 × 64, premultiplied; a transparent pixel when it
// cannot be decoded.
gui::RgbaImage app_icon_image() {
    const std::optional<gui::RgbaImage> decoded = gui::decode_png_rgba(app_icon_png());
    gui::RgbaImage out;
    if (!decoded || decoded->empty()) {
        // One pixel of four zero bytes keeps the image non-empty, so app_icon_texture can create
        // and upload it the same way as a decoded icon.
        out.width = out.height = 1;
        out.pixels.assign(4, 0);
        return out;
    }
    // A box filter down to the drawn size, so the small icon does not shimmer.
    out.width = out.height = kAppIconSide;
    out.pixels.assign(std::size_t(kAppIconSide) * kAppIconSide * 4, 0);
    // Source pixels per output pixel, as a fraction. A 256 pixel wide source gives sx = 4, so
    // output column 3 averages source columns 12 to 15; the end of one range is the start of the
    // next, so no source pixel is counted twice.
    const double sx = double(decoded->width) / kAppIconSide, sy = double(decoded->height) / kAppIconSide;
    for (int y = 0; y < kAppIconSide; ++y) {
        for (int x = 0; x < kAppIconSide; ++x) {
            double sum[4] = {0, 0, 0, 0};
            int n = 0;
            for (auto py = std::uint32_t(y * sy); py < std::uint32_t((y + 1) * sy) && py < decoded->height; ++py) {
                for (auto px = std::uint32_t(x * sx); px < std::uint32_t((x + 1) * sx) && px < decoded->width; ++px) {
                    const std::uint8_t* p = &decoded->pixels[(std::size_t(py) * decoded->width + px) * 4];
                    // Colour is weighted by its own alpha before averaging, which premultiplies
                    // the result and keeps the colour of transparent pixels from bleeding into the
                    // icon's edge. A channel of 200 at alpha 128 adds about 100. Alpha itself is
                    // summed unweighted.
                    const double a = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] * a;
                    sum[3] += p[3];
                    ++n;
                }
            }
            for (int c = 0; c < 4; ++c) {
                // n is 0 when a range covers no source pixel, as can happen with a source narrower
                // than 64; the test avoids dividing by zero and writes a transparent pixel.
                out.pixels[(std::size_t(y) * kAppIconSide + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::lround(n ? sum[c] / n : 0.0));
            }
        }
    }
    return out;
}

// Uploads the icon on the first call that finds both uploader callbacks set, and returns the same
// id from then on. Before that it returns 0, which show_brand takes as "draw no image", and the
// next frame tries again.
std::uint32_t app_icon_texture(gui::GuiContext& ctx) {
    static AppIconTexture texture;
    if (!texture.made && ctx.texture_uploader.create && ctx.texture_uploader.update) {
        const gui::RgbaImage image = app_icon_image();
        texture.id = ctx.texture_uploader.create(int(image.width), int(image.height));
        ctx.texture_uploader.update(texture.id, 0, 0, int(image.width), int(image.height), image.pixels.data());
        texture.made = true;
    }
    return texture.id;
}

// ---- The highlight's glide ----

float glide_value(const SidebarMemory& m, double now, float seconds) {
    // The fraction of the glide that has passed, held to 0 to 1. The floor under the duration
    // prevents a division by zero when seconds is 0.
    const double t = std::clamp((now - m.glide_since) / std::max(double(seconds), 0.0001), 0.0, 1.0);
    // Interpolating with an infinite end would give infinity or NaN, so the value steps instead:
    // it stays at glide_from until the time is up and then becomes glide_to. A highlight appearing
    // from "no row" is therefore held back for the whole glide and then stands at its row.
    if (std::isinf(m.glide_from) || std::isinf(m.glide_to)) return t >= 1.0 ? m.glide_to : m.glide_from;
    return m.glide_from + (m.glide_to - m.glide_from) * float(t);
}

// The top of the highlight moving toward `target`; the first call takes it at once.
float glide_top(SidebarMemory& m, float target, double now, float seconds, bool* moving) {
    if (!m.glide_started) {
        // Both ends are set to the target, so there is no movement at first. The existing
        // active_row is passed through because the whole struct is replaced.
        m = SidebarMemory{m.active_row, target, target, now, true};
    } else if (target != m.glide_to) {
        // A new target in mid-glide starts from where the highlight is now, so it does not jump.
        // Going from 100 to 200, halfway through, a new target of 300 makes the new start 150.
        // glide_from has to be computed before glide_to and glide_since are overwritten, since
        // glide_value reads both.
        m.glide_from = glide_value(m, now, seconds);
        m.glide_to = target;
        m.glide_since = now;
    }
    *moving = now - m.glide_since < seconds;
    return glide_value(m, now, seconds);
}

// ---- Drawing ----

float motion(const Theme& t, float base) { return std::max(t.motion_speed * base, 0.0001f); }

void log_rows_when_changed(const std::vector<std::pair<std::string, Rect>>& drawn, const App& app, Ui& ui) {
    // Scripts click rows by their key ("click @sidebar-view:Favorites").
    if (app.script) {
        // The label is cut at its first space, which leaves the key: view:Favorites "Favorites" 0
        // registers the target sidebar-view:Favorites at the centre of the row.
        for (const auto& [label, r] : drawn)
            gui::set_script_target("sidebar-" + label.substr(0, label.find(' ')), center_x(r), center_y(r));
    }
    gui::FrameLog& log = gui::FrameLog::instance();
    if (!log.enabled()) return;
    // The text of the last logged state, kept across frames. The rows are laid out anew in each
    // frame, so without this comparison the log would fill with identical lines; a change in one
    // row writes the whole set again.
    static std::string last;
    std::string text;
    for (const auto& [label, r] : drawn) {
        char line[256];
        std::snprintf(line, sizeof line, "sidebar %s at %.0f,%.0f,%.0f,%.0f\n", label.c_str(), r.min_x, r.min_y, r.max_x,
                      r.max_y);
        text += line;
    }
    text += "sidebar active " + sidebar_active_key(app) + "\n";
    if (text == last) return;
    last = text;
    std::size_t start = 0;
    // The text ends with a newline, so find succeeds on each pass and start ends up exactly at
    // text.size().
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        log.frame_line(ui.gui.frame, text.substr(start, end - start));
        start = end + 1;
    }
}

// Draws the name field and decides whether it stays open. The caller has already emptied
// app.new_collection_name, so storing the text again keeps the field for the next frame, and
// returning without storing closes it. Focus is requested only while no widget holds it and not in
// the frame where it was lost, otherwise the field would take focus back while closing.
void show_new_collection_field(App& app, Ui& ui, std::string text, float width) {
    const WidgetId id = scoped_id("new-collection-name");
    // An invisible item indents the field; SameLine with zero spacing puts the field directly
    // after it on the same line.
    ImGui::Dummy(ImVec2(kFieldGap, kFieldHeight));
    ImGui::SameLine(0.0f, 0.0f);
    const EditResponse r = text_field(ui, id, text, "Collection name", width, kFieldHeight, kFieldTextSize);
    // The field is focused as soon as it opens.
    if (!r.has_focus && !r.lost_focus && ui.input().focus() == 0) request_text_focus(ui, id);
    if (r.lost_focus) {
        // Enter makes the collection; Escape or a click elsewhere drops the text.
        if (r.submitted) create_collection(app, text);
        return;
    }
    app.new_collection_name = std::move(text);
}

// Lays out the scroll area: the highlight, the view rows, then the two sections. A single iterator
// walks the rows from sidebar_rows, so this order has to match the order in which that function
// builds them.
void show_sidebar_contents(App& app, Ui& ui, bool collapsed) {
    const Theme& t = ui.theme;
    ImGui::Dummy(ImVec2(0.0f, 2.0f));

    // The highlight slides under the rows, so it is drawn first.
    SidebarMemory& memory = app.sidebar;
    bool gliding = false;
    // The target is the active row's top as recorded at the end of the previous frame, so the
    // highlight follows a change of row one frame later.
    const float y = glide_top(memory, memory.active_row ? memory.active_row->min_y : kInf, ui.gui.time,
                              motion(t, float(kGlideTime)), &gliding);
    const float a = animate(ui, scoped_id("sidebar-highlight"), "a", memory.active_row.has_value(), kHighlightFadeTime);
    // Keeps frames coming while the glide or the fade is unfinished; otherwise the movement could
    // stand still until the next input.
    if (gliding || (a > 0.0f && a < 1.0f)) ui.gui.request_repaint();
    // y is infinite while the highlight waits to appear at a row after there was none, and such a
    // rectangle must not be painted.
    if (memory.active_row && a > 0.0f && std::isfinite(y)) {
        const Rect& r = *memory.active_row;
        paint_active_row_highlight(ui.painter(), t, Rect{r.min_x, y, r.max_x, y + r.height()}, a);
    }

    // Taken once before any row is drawn, so the lit row does not change halfway through the
    // frame.
    const std::string active = sidebar_active_key(app);
    std::optional<Rect> active_rect;
    std::vector<std::pair<std::string, Rect>> drawn;
    std::optional<SidebarRow> clicked;
    // Draws one row and notes what the rest of the frame needs: its rectangle if it is active, its
    // log label, and a copy of it if it was clicked. The click is not carried out here, because
    // that would change the app's state while later rows are still being drawn.
    const auto row = [&](const SidebarRow& r) {
        const bool on = r.key == active;
        const Response resp = sidebar_item(ui, scoped_id(r.key), r.icon, r.label, r.count, on, collapsed);
        const Rect rect{resp.rect.min_x, resp.rect.min_y, resp.rect.max_x, resp.rect.max_y};
        if (on) active_rect = rect;
        drawn.emplace_back(r.key + " \"" + r.label + "\" " + std::to_string(r.count), rect);
        if (resp.clicked_or_activated()) clicked = r;
    };

    const std::vector<SidebarRow> rows = sidebar_rows(app);
    auto it = rows.begin();
    for (; it != rows.end() && it->kind == SidebarRowKind::View; ++it) row(*it);

    ImGui::Dummy(ImVec2(0.0f, kSidebarSectionGap));
    if (collapsible_section_header(ui, scoped_id("categories-header"), "Categories", app.categories_expanded, collapsed,
                                   false)
            .toggled) {
        app.categories_expanded = !app.categories_expanded;
    }
    if (app.categories_expanded) {
        if (app.categories.empty() && !collapsed) {
            const Rect strip = allocate(ui, available_width(), kEmptyHeight);
            interact(ui, scoped_id("no-categories"), strip, Sense::Hover);
            paint_text_line(ui.gui, ui.painter(), strip.min_x + 7.0f, center_y(strip), "No categories yet",
                            proportional(kEmptyTextSize), t.text4, strip.width() - 7.0f);
        }
        // The rows were gathered before the header was drawn, so when this frame's click opened
        // the section there are no category rows yet; they appear in the next frame.
        for (; it != rows.end() && it->kind == SidebarRowKind::Category; ++it) row(*it);
    }
    // Skips category rows left over when the section was closed in this frame. Without this the
    // collection loop below would draw them under "Collections".
    it = std::find_if(it, rows.end(), [](const SidebarRow& r) { return r.kind == SidebarRowKind::Collection; });

    ImGui::Dummy(ImVec2(0.0f, kSidebarSectionGap));
    const SectionHeaderClicks collections = collapsible_section_header(
        ui, scoped_id("collections-header"), "Collections", app.collections_expanded, collapsed, true);
    if (collections.toggled) app.collections_expanded = !app.collections_expanded;
    if (collections.add) {
        app.collections_expanded = true;
        // An empty string, unlike no value, means the field is open. Pressing add while a name is
        // being typed starts again with an empty one.
        app.new_collection_name = std::string();
    }
    if (app.collections_expanded) {
        for (; it != rows.end(); ++it) row(*it);
        if (!app.new_collection_name) {
            const Response resp = sidebar_item(ui, scoped_id("new-collection"), SidebarIcon::named(Icon::Plus),
                                               "New Collection", 0, false, collapsed);
            if (resp.clicked_or_activated()) app.new_collection_name = std::string();
        } else {
            // The text is moved out and the optional emptied before the field is drawn;
            // show_new_collection_field puts it back if the field stays open.
            std::string text = std::move(*app.new_collection_name);
            app.new_collection_name.reset();
            ImGui::Dummy(ImVec2(0.0f, kFieldGap));
            show_new_collection_field(app, ui, std::move(text), available_width() - 7.0f);
            ImGui::Dummy(ImVec2(0.0f, kFieldGap));
        }
    }
    ImGui::Dummy(ImVec2(0.0f, kEndGap));
    // Empty when the active row was not drawn, for example in the Settings view or with its
    // section closed; the next frame then paints no highlight.
    memory.active_row = active_rect;
    log_rows_when_changed(drawn, app, ui);
    // Runs last, when the rows, the highlight record and the log all describe the same state.
    if (clicked) click_sidebar_row(app, *clicked);
}

void paint_sidebar_surface(const App& app, Ui& ui, const Rect& rect, bool on_right) {
    const Theme& t = app.theme;
    // Only the floating look has rounded corners; the classic one is square and gets an edge line
    // below instead.
    const float radius = t.floating ? std::clamp(t.roundness * kPanelRoundness, 0.0f, kMaxCornerRadius) : 0.0f;
    paint_panel_surface(ui, rect, radius, t.surface1);
    if (!t.floating) {
        // The line goes on the inner edge, the left one when the sidebar is on the right. The half
        // pixel centres a 1 px line on a pixel column so it stays sharp.
        const float x = on_right ? rect.min_x + 0.5f : rect.max_x - 0.5f;
        ui.painter()->AddLine(ImVec2(x, rect.min_y), ImVec2(x, rect.max_y),
                              color_with_alpha(kWhite, kEdgeLineAlpha).word(), 1.0f);
    }
}

void show_brand(App& app, Ui& ui, const Rect& rect, float header, bool collapsed) {
    const Theme& t = ui.theme;
    const float pad = t.floating ? kBrandPadFloating : 0.0f;
    // The centre of the header below the padding: 32 under the top when floating (4 and 60), 28
    // when classic (0 and 56).
    const float cy = ((rect.min_y + pad) + (rect.min_y + header)) / 2.0f;
    const float text_w = text_width(ui.gui.fonts, "Nimbrel", bold(kBrandTextSize));
    Rect button, slot;
    if (collapsed) {
        const float cx = ((rect.min_x + 12.0f) + (rect.max_x - 12.0f)) / 2.0f;
        button = Rect{cx - 18.0f, cy - 16.0f, cx + 18.0f, cy + 16.0f};
        slot = Rect{cx - 16.0f, cy - 16.0f, cx + 16.0f, cy + 16.0f};
    } else {
        // The text starts at 50 from the left edge, so a button from 8 to 58 + text_w ends 8 past
        // the end of the text.
        button = Rect{rect.min_x + 8.0f, cy - 16.0f, rect.min_x + 8.0f + text_w + 50.0f, cy + 16.0f};
        slot = Rect{rect.min_x + 10.0f, cy - 16.0f, rect.min_x + 42.0f, cy + 16.0f};
    }
    const WidgetId id = scoped_id("brand");
    const Response resp = interact(ui, id, button, Sense::Click);
    attach_tooltip(ui, resp, "Nimbrel \u2014 show all sounds");
    const float h = animate(ui, id, "h", resp.hovered);
    ui.painter()->AddRectFilled(ImVec2(button.min_x, button.min_y), ImVec2(button.max_x, button.max_y),
                                color_with_alpha(kWhite, h * kBrandHoverAlpha).word(),
                                std::round(std::clamp(t.roundness * kBrandRoundness, 0.0f, kMaxCornerRadius)));
    if (const std::uint32_t texture = app_icon_texture(ui.gui)) {
        const auto tex = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
        // Growing the 32 × 32 slot by 3 on each side draws the icon at 38 × 38.
        ui.painter()->AddImage(tex, ImVec2(slot.min_x - kIconGrow, slot.min_y - kIconGrow),
                               ImVec2(slot.max_x + kIconGrow, slot.max_y + kIconGrow));
    }
    if (!collapsed) {
        paint_text_line(ui.gui, ui.painter(), rect.min_x + 50.0f, cy, "Nimbrel", bold(kBrandTextSize), t.text,
                        text_w + 1.0f);
    }
    if (resp.clicked_or_activated()) {
        app.view = View::of(ViewKind::All);
        // The category has to go too: sidebar_active_key puts it before the view, so a leftover
        // one would keep its own row lit instead of All Sounds.
        app.category.clear();
        reload_sounds(app);
    }
}

void show_settings_row(App& app, Ui& ui, const Rect& rect, bool collapsed) {
    const Theme& t = ui.theme;
    const float band_top = rect.max_y - kBottomBand;
    ui.painter()->AddLine(ImVec2(rect.min_x + 12.0f, band_top + 0.5f), ImVec2(rect.max_x - 12.0f, band_top + 0.5f),
                          color_with_alpha(kWhite, kSeparatorAlpha).word(), 1.0f);
    // At density 1 the row is 33 high; at 0.8 it would round to 26 and is held at 28.
    const float h = std::max(std::round(t.density * kSettingsRowHeight), kSettingsRowMin);
    const float top = (rect.max_y + band_top) / 2.0f - h / 2.0f;
    const Rect row{rect.min_x + kRowInset, top, rect.max_x - kRowInset, top + h};
    const bool on = app.view.kind == ViewKind::Settings;
    ImGui::SetCursorScreenPos(ImVec2(row.min_x, row.min_y));
    // The row gets a child window of its own at a fixed place in the bottom band, so it stays put
    // while the sections above scroll.
    ImGui::BeginChild("##settings-row", ImVec2(row.width(), row.height()), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    // Settings is not among the rows of sidebar_rows, so the gliding highlight cannot reach it; it
    // gets its own at full strength, painted before the item so that it lies beneath.
    if (on) paint_active_row_highlight(ui.painter(), t, row, 1.0f);
    const Response resp =
        sidebar_item(ui, scoped_id("view:Settings"), SidebarIcon::named(Icon::Settings), "Settings", 0, on, collapsed);
    ImGui::EndChild();
    if (resp.clicked_or_activated()) {
        // No list is asked for here, unlike in click_sidebar_row; only the view and the filter
        // change.
        app.view = View::of(ViewKind::Settings);
        app.category.clear();
    }
}

}  // namespace

std::string sidebar_active_key(const App& app) {
    // The category is tested first because a category row also sets the view to All. With "Foley"
    // chosen the result is "category:Foley"; testing the view first would light All Sounds.
    if (!app.category.empty()) return "category:" + app.category;
    if (app.view.kind == ViewKind::Collection) return "collection:" + std::to_string(app.view.collection_id);
    return "view:" + view_debug_text(app.view);
}

// Builds the rows from the app's state without changing it. The keys also serve as widget ids, so
// they have to be unique; collections use their id, which lets two of them share a name.
std::vector<SidebarRow> sidebar_rows(const App& app) {
    std::vector<SidebarRow> rows;
    const Theme& t = app.theme;
    const auto view_row = [&](ViewKind kind, const char* label, Icon icon, std::int64_t count, bool solid) {
        SidebarRow r;
        r.view = View::of(kind);
        r.key = "view:" + view_debug_text(r.view);
        r.label = label;
        r.count = count;
        r.icon = SidebarIcon::named(icon, solid);
        rows.push_back(std::move(r));
    };
    view_row(ViewKind::All, "All Sounds", Icon::Waveform, app.library_total, false);
    view_row(ViewKind::Favorites, "Favorites", Icon::Heart, 0, true);
    view_row(ViewKind::Recent, "Recents", Icon::Clock, 0, false);
    view_row(ViewKind::Converter, "Converter", Icon::Link, 0, false);
    if (app.categories_expanded) {
        for (const ui::CategoryInfo& c : app.categories) {
            SidebarRow r;
            r.kind = SidebarRowKind::Category;
            r.key = "category:" + c.name;
            r.label = c.name;
            r.count = c.count;
            const auto hex = category_color_hex(c.name);
            r.icon = SidebarIcon::color_dot(dot_color(t, hex ? parse_hex_color(*hex) : std::nullopt));
            r.view = View::of(ViewKind::All);
            r.category = c.name;
            rows.push_back(std::move(r));
        }
    }
    if (app.collections_expanded) {
        for (const ui::Collection& c : app.collections) {
            SidebarRow r;
            r.kind = SidebarRowKind::Collection;
            r.key = "collection:" + std::to_string(c.id);
            r.label = c.name;
            r.count = c.sound_count;
            r.icon = SidebarIcon::color_dot(dot_color(t, collection_rgb(c.color)));
            r.view = View::collection(c.id);
            rows.push_back(std::move(r));
        }
    }
    return rows;
}

void click_sidebar_row(App& app, const SidebarRow& row) {
    app.view = row.view;
    // Choosing a view or a collection drops the category filter, since sidebar_active_key would
    // otherwise go on reporting the old category.
    app.category = row.kind == SidebarRowKind::Category ? row.category : std::string();
    reload_sounds(app);
}

bool create_collection(App& app, const std::string& typed) {
    // "  Drums " is sent as "Drums", while a name of spaces alone becomes empty and sends nothing.
    // The new row is not added here; it shows up once app.collections contains it.
    const std::string name(trim_unicode_whitespace(typed));
    if (name.empty()) return false;
    Json body = Json::object();
    body["name"] = name;
    send_api_request(app.backend, RequestTag::of(RequestKind::CreateCollection), "POST", "/api/collections", {},
                     std::move(body));
    return true;
}

void draw_sidebar(App& app, Ui& ui, const Rect& rect) {
    ImGui::PushClipRect(ImVec2(rect.min_x - 1.0f, rect.min_y - 1.0f), ImVec2(rect.max_x + 1.0f, rect.max_y + 1.0f),
                        false);
    const Theme& t = ui.theme;
    const bool on_right = app.settings.sidebar_position == "right";
    const bool collapsed = app.settings.sidebar_width < kSidebarRailBelow;
    paint_sidebar_surface(app, ui, rect, on_right);

    // The contents fade in while rising into place; the surface stands at once.
    const double intro = (app.clock - app.first_frame_clock - kIntroDelay) / motion(t, float(kIntroTime));
    // The intro waits 0.02 s and then takes 0.38 s at motion speed 1, so 0.21 s after the first
    // frame the value is 0.5 before easing. The clamp holds it at 0 during the wait and at 1
    // afterwards.
    const float e = ease_out(static_cast<float>(std::clamp(intro, 0.0, 1.0)));
    if (e < 1.0f) ui.gui.request_repaint();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Marks the end of the surface's vertices in the draw list. fade_and_move_window receives this
    // mark below, so the surface has to be painted before this line and the contents after it.
    const int mark = window->DrawList->VtxBuffer.Size;

    const float header = t.floating ? kHeaderFloating : kHeaderClassic;
    window_drag_area(ui, Rect{rect.min_x, rect.min_y, rect.max_x, rect.min_y + header}, scoped_id("sidebar-drag"));
    show_brand(app, ui, rect, header, collapsed);
    show_settings_row(app, ui, rect, collapsed);

    // The space left between the header and the bottom band, inset by 8 on both sides.
    const Rect middle{rect.min_x + kRowInset, rect.min_y + header, rect.max_x - kRowInset, rect.max_y - kBottomBand};
    ImGui::SetCursorScreenPos(ImVec2(middle.min_x, middle.min_y));
    ImGui::BeginChild("##sidebar-scroll", ImVec2(middle.width(), middle.height()), false,
                      ImGuiWindowFlags_NoBackground);
    show_sidebar_contents(app, ui, collapsed);
    ImGui::EndChild();

    // The offset shrinks from 6 to 0 as e goes from 0 to 1, so the contents rise into place.
    fade_and_move_window(window, mark, e, 0.0f, (1.0f - e) * kIntroRise);
    ImGui::PopClipRect();
}

}  // namespace nb
