// The gallery's widget sections: pill buttons, toggles, sliders, segmented
// controls, dropdowns, menus, text inputs and navigation widgets. What a
// widget reports is written to the frame log as "widget ..." lines, and the
// points a test clicks as probes.
#include <imgui.h>

#include <cstdio>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/inputs.h"
#include "app/kit/menus.h"
#include "app/kit/navigation.h"
#include "app/kit/text.h"
#include "app/kit/toggles.h"
#include "gallery.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr float kGap = 8.0f;
constexpr float kRowGap = 14.0f;
// Left indent of the text inputs, wider than the 1.5 px at which the field-ring probe lies outside
// the box.
constexpr float kRingRoom = 6.0f;

// What the widgets edit, kept from frame to frame as a page would.
struct WidgetValues {
    bool toggle = false;
    // 2 on the range 0..10 puts the knob at 20 % of its travel, which is where the widget test
    // takes hold of it; change both together.
    float slider = 2.0f;
    // Equal to both ends of its slider's range, and not written by any section.
    float flat_slider = 4.0f;
    std::string segment = "grid";
    std::string icon_segment = "grid";
    std::string dropdown = "name";
    // The state last reported, not a switch: draw_menus compares the popup with it, so that
    // opening and closing are logged once each and not on every frame.
    bool dropdown_open = false;
    std::string field;
    std::string area;
    bool section_open = true;
    // Starts on, so the first click on the loop button reports "loop off".
    bool loop = true;
};
// The sections are drawn anew each frame, so their values live in one static object, made at the
// first call and shared by all the draw functions that ask for it.
WidgetValues& values() {
    static WidgetValues v;
    return v;
}

// The tests find these lines by the "widget " prefix and compare the rest word for word, so a
// changed text here needs the same change there.
void report(Gallery& g, const std::string& what) { gui::FrameLog::instance().frame_line(g.ctx.frame, "widget " + what); }


void probe_center(Gallery& g, const std::string& name, const Rect& r) {
    gallery_probe(g, name, center_x(r), center_y(r));
}

// For sections whose widgets lay themselves out: it moves ImGui's cursor to the top left of the
// body, from where the widgets flow down.
void begin_body(Gallery& g, const Rect& area, const char* title) {
    const Rect body = gallery_section_body(g, area, title);
    ImGui::SetCursorScreenPos(ImVec2(body.min_x, body.min_y));
}

// An empty item of no width; ImGui adds the style's item spacing to the 14 px.
void row_gap() { ImGui::Dummy(ImVec2(0, kRowGap)); }
void same_line() { ImGui::SameLine(0, kGap); }

// Draws first and probes afterwards, because the button's rect is known only from the response. A
// disabled or busy button goes the same way; the widget test expects no "clicked" line from
// either.
Response button(Gallery& g, Ui& ui, const std::string& name, const ButtonSpec& desc) {
    const Response r = pill_button(ui, desc);
    probe_center(g, "button-" + name, to_rect(r.rect));
    if (r.clicked_or_activated()) report(g, "clicked " + name);
    return r;
}

void draw_pill_buttons(Gallery& g, const Rect& area) {
    Ui ui{g.ctx, g.app.theme};
    begin_body(g, area, "Pill buttons");
    ButtonSpec desc;
    desc.label = "Import";
    desc.icon = Icon::Upload;
    desc.tooltip = "Import files";
    button(g, ui, "secondary", desc);
    same_line();
    // These specs are filled by position, so the order of ButtonSpec's fields matters. Of the
    // three flags at the end, the first is set only for "small", the second only for "busy", and
    // the third is cleared only for "disabled".
    button(g, ui, "primary", ButtonSpec{Icon::Check, {}, {}, "Save", 0, ButtonKind::Primary, false, false, true});
    same_line();
    button(g, ui, "danger", ButtonSpec{Icon::Trash, {}, {}, "Delete", 0, ButtonKind::Danger, false, false, true});
    same_line();
    button(g, ui, "quiet", ButtonSpec{{}, {}, {}, "Cancel", 0, ButtonKind::Quiet, false, false, true});
    row_gap();
    button(g, ui, "small", ButtonSpec{Icon::Sort, {}, Icon::ChevronDown, "Sort", 0, ButtonKind::Secondary, true, false, true});
    same_line();
    button(g, ui, "busy", ButtonSpec{{}, {}, {}, "Working", 0, ButtonKind::Primary, false, true, true});
    same_line();
    button(g, ui, "disabled", ButtonSpec{Icon::Download, {}, {}, "Disabled", 0, ButtonKind::Primary, false, false, false});
    same_line();
    // An empty label with an icon, against "quiet", which has a label and no icon.
    button(g, ui, "icon-only", ButtonSpec{Icon::Plus, {}, {}, "", 0, ButtonKind::Secondary, false, false, true});
    row_gap();
    button(g, ui, "wide", ButtonSpec{{}, {}, {}, "Centred", 200, ButtonKind::Secondary, false, false, true});
}

void draw_value_controls(Gallery& g, const Rect& area) {
    Ui ui{g.ctx, g.app.theme};
    WidgetValues& v = values();
    begin_body(g, area, "Toggle, slider, segmented control");
    // Taken before the widget is drawn, as drawing moves the cursor on. The probes below are
    // offsets from this corner.
    const ImVec2 toggle_at = ImGui::GetCursorScreenPos();
    // The switch only tells that it was used; the caller flips the value, so the new state is
    // drawn from the next frame on.
    if (toggle_switch(ui, gui::widget_id("toggle"), v.toggle)) {
        v.toggle = !v.toggle;
        report(g, std::string("toggle ") + (v.toggle ? "on" : "off"));
    }
    gallery_probe(g, "toggle", toggle_at.x + 20, toggle_at.y + 12);
    // Where the knob rests when off and when on.
    gallery_probe(g, "toggle-left", toggle_at.x + 12, toggle_at.y + 12);
    // The knob's two resting places lie 8 px either side of the middle at 20: 12 when off and 28
    // when on.
    gallery_probe(g, "toggle-right", toggle_at.x + 28, toggle_at.y + 12);
    row_gap();
    const ImVec2 slider_at = ImGui::GetCursorScreenPos();
    // A range of 0 to 10 in steps of 0.5 on a track 240 px wide. The probe marks the left end,
    // from which a test works out the pointer's place for a value.
    const SliderChange s = slider(ui, gui::widget_id("slider"), v.slider, 0.0f, 10.0f, 0.5f, 240.0f);
    gallery_probe(g, "slider-left", slider_at.x, slider_at.y + 8);
    // Comparing the values as well keeps a drag within one step from logging the same number
    // again.
    if (s.changed && s.value != v.slider) {
        v.slider = s.value;
        char line[64];
        std::snprintf(line, sizeof line, "slider %.2f", v.slider);
        report(g, line);
    }
    row_gap();
    const ImVec2 flat_at = ImGui::GetCursorScreenPos();
    // Both ends of the range are 4 and the step is 0, the case where a position cannot be turned
    // into a share of the range.
    const SliderChange f = slider(ui, gui::widget_id("flat-slider"), v.flat_slider, 4.0f, 4.0f, 0.0f, 240.0f);
    gallery_probe(g, "flat-slider-left", flat_at.x, flat_at.y + 8);
    // No comparison with the old value here: the range holds a single value, so a click would
    // otherwise leave no line.
    if (f.changed) {
        char line[64];
        std::snprintf(line, sizeof line, "flat-slider %.2f", f.value);
        report(g, line);
    }
    row_gap();
    const std::vector<SegmentOption> layouts = {{"grid", "Grid", Icon::Grid}, {"list", "List", Icon::List}};
    const ImVec2 seg_at = ImGui::GetCursorScreenPos();
    if (auto key = segmented_control(ui, gui::widget_id("layout"), layouts, v.segment)) {
        v.segment = *key;
        report(g, "segment " + *key);
    }
    // Asks for the widths with the same options as the control drawn above. The middle of "List"
    // is then 3 px of inset, the whole first segment and half of the second.
    const std::vector<float> widths = segment_widths(ui, layouts, false);
    gallery_probe(g, "segment-list", seg_at.x + 3 + widths[0] + widths[1] / 2, seg_at.y + 16);
    row_gap();
    if (auto key = segmented_control(ui, gui::widget_id("layout-icons"), layouts, v.icon_segment, true)) v.icon_segment = *key;
    row_gap();
    const std::vector<SegmentOption> formats = {{"wav", "WAV", {}}, {"mp3", "MP3", {}}, {"m4a", "M4A", {}}};
    // The selection is a constant and the result is dropped, so a click here changes nothing.
    segmented_control(ui, gui::widget_id("format"), formats, "mp3", false, true, 300.0f);
}

void draw_menus(Gallery& g, const Rect& area) {
    Ui ui{g.ctx, g.app.theme};
    WidgetValues& v = values();
    begin_body(g, area, "Dropdown and menus");
    const std::vector<DropdownOption> sorts = {{"name", "Name"}, {"date", "Date added"}, {"duration", "Duration"}};
    const WidgetId id = gui::widget_id("sort");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A picked key is reported before the popup's state is looked at, so "dropdown duration"
    // precedes "dropdown closed" even if both fall in one frame. The widget test relies on that
    // order.
    if (auto key = dropdown(ui, id, sorts, v.dropdown, false, 120.0f)) {
        v.dropdown = *key;
        report(g, "dropdown " + *key);
    }
    // The button counts as 32 px high, so 16 is its middle. The middle of the third row is then 32
    // + 4 + 6 + 56 + 14 = 112 px below the button's top.
    gallery_probe(g, "dropdown", at.x + 60, at.y + 16);
    // The rows of its list: 4 below the button, 6 in, 28 each.
    gallery_probe(g, "dropdown-row-3", at.x + 60, at.y + 32 + 4 + 6 + 28 * 2 + 14);
    // The popup's id is derived from the dropdown's own id and the word "popup"; it must match the
    // one the dropdown uses, or no opening would be seen.
    const bool open = popup_is_open(ui, gui::widget_id(id, "popup"));
    if (open != v.dropdown_open) {
        v.dropdown_open = open;
        report(g, std::string("dropdown ") + (open ? "opened" : "closed"));
    }
    row_gap();
    // The key matches none of the options and is longer than the button is wide; the result is
    // dropped.
    dropdown(ui, gui::widget_id("custom"), sorts, "a key without an option and a long text", true, 200.0f);
    row_gap();
    // A menu's rows as a popup shows them, in place.
    ImGui::BeginGroup();
    const float width = 220.0f;
    ImGui::PushItemWidth(width);
    // Six rows of 28 px and 9 px for the separator, 177 px in all. A row added below needs 28 more
    // here.
    ImGui::BeginChild("menu rows", ImVec2(width, 6 * 28 + 9), false, ImGuiWindowFlags_NoBackground);
    auto row = [&](const char* icon_text, const char* label, bool checked, bool destructive) {
        if (menu_item(ui, menu_icon_from_text(icon_text), label, checked, destructive).clicked_or_activated())
            report(g, std::string("menu ") + label);
    };
    // The icon texts cover a name with a variant, a dot with a hex colour, a dot with a colour
    // word, a plain name and, last, an empty text.
    row("heart:solid", "Favourite", false, false);
    row("dot:#ff0000", "Foley", true, false);
    row("dot:crimson", "Unknown colour", false, false);
    row("folder", "Reveal in folder", false, false);
    menu_separator(ui);
    row("trash", "Delete", false, true);
    row("", "No icon", false, false);
    // Closed in the reverse order of opening. ImGui keeps the item width stack per window, so the
    // width pushed outside the child must be popped after EndChild.
    ImGui::EndChild();
    ImGui::PopItemWidth();
    ImGui::EndGroup();
}

void draw_inputs(Gallery& g, const Rect& area) {
    Ui ui{g.ctx, g.app.theme};
    WidgetValues& v = values();
    begin_body(g, area, "Text inputs");
    ImGui::Indent(kRingRoom);  // the focus ring lies outside the box
    field_label(g.ctx, g.app.theme, "Name");
    // The field edits v.field in place, so the report below already carries the new text.
    const EditResponse f = text_field(ui, gui::widget_id("name"), v.field, "Untitled sound", 260.0f, 34.0f, 13.0f);
    probe_center(g, "field", f.rect);
    gallery_probe(g, "field-ring", f.rect.min_x - 1.5f, center_y(f.rect));
    if (f.changed) report(g, "field " + v.field);
    if (f.gained_focus) report(g, "field focused");
    if (f.lost_focus) report(g, "field left");
    row_gap();
    field_label(g.ctx, g.app.theme, "Description");
    const EditResponse a = text_area(ui, gui::widget_id("description"), v.area, "What it sounds like", 300.0f);
    probe_center(g, "area", a.rect);
    // Logs the size in bytes instead of the text, so line breaks typed into the area cannot split
    // a log line.
    if (a.changed) report(g, "area " + std::to_string(v.area.size()));
}

void draw_navigation(Gallery& g, const Rect& area) {
    Ui ui{g.ctx, g.app.theme};
    WidgetValues& v = values();
    const Rect body = gallery_section_body(g, area, "Navigation");
    // A title strip that moves the window, with a button painted over it.
    const Rect strip = rect_from(body.min_x, body.min_y, body.max_x, body.min_y + 36);
    // The drag area covers the whole strip, including the places of the two buttons laid on it
    // afterwards. A click on "loop" must still reach the button, as the widget test checks.
    window_drag_area(ui, strip, gui::widget_id("title-strip"));
    ui.painter()->AddRect(ImVec2(strip.min_x, strip.min_y), ImVec2(strip.max_x, strip.max_y), g.app.theme.text4.word());
    // 120 px in is clear of both buttons, the second of which ends at 68.
    gallery_probe(g, "strip", strip.min_x + 120, center_y(strip));
    const Rect over = rect_from(strip.min_x + 4, strip.min_y + 4, strip.min_x + 32, strip.min_y + 32);
    IconButtonSpec loop{Icon::Loop, "Loop", {}, {}, false, true, v.loop};
    if (icon_button_at(ui, loop, over, gui::widget_id("loop")).clicked_or_activated()) {
        v.loop = !v.loop;
        report(g, std::string("loop ") + (v.loop ? "on" : "off"));
    }
    probe_center(g, "loop", over);
    const Rect off = rect_from(strip.min_x + 40, strip.min_y + 4, strip.min_x + 68, strip.min_y + 32);
    IconButtonSpec disabled{Icon::Shuffle, "Shuffle", {}, {}, false, false, std::nullopt};
    // The button is disabled, so this line should not appear; the report is there for the test to
    // count zero of them.
    if (icon_button_at(ui, disabled, off, gui::widget_id("shuffle")).clicked_or_activated()) report(g, "clicked shuffle");
    probe_center(g, "shuffle", off);

    // The strip and its buttons were placed by coordinates, so the cursor is set below them by
    // hand. The child then fills the body from there down to its bottom.
    ImGui::SetCursorScreenPos(ImVec2(body.min_x, strip.max_y + kRowGap));
    ImGui::BeginChild("sidebar", ImVec2(240, body.max_y - strip.max_y - kRowGap), false, ImGuiWindowFlags_NoBackground);
    if (sidebar_item(ui, gui::widget_id("all"), SidebarIcon::named(Icon::Waveform), "All Sounds", 1234, true, false)
            .clicked_or_activated())
        report(g, "sidebar all");
    sidebar_item(ui, gui::widget_id("favorites"), SidebarIcon::named(Icon::Heart, true), "Favorites", 0, false, false);
    sidebar_item(ui, gui::widget_id("foley"), SidebarIcon::color_dot(Color32{0xf9, 0x73, 0x16, 0xff}), "Foley", 7,
                 false, false);
    // The header has two targets, toggling and adding, and reports them apart. It does not change
    // the open state itself.
    const SectionHeaderClicks h =
        collapsible_section_header(ui, gui::widget_id("collections"), "Collections", v.section_open, false, true);
    if (h.toggled) {
        v.section_open = !v.section_open;
        report(g, std::string("section ") + (v.section_open ? "open" : "closed"));
    }
    if (h.add) report(g, "section add");
    sidebar_item(ui, gui::widget_id("rail"), SidebarIcon::named(Icon::Settings), "Settings", 0, false, true);
    row_gap();
    chip(ui, gui::widget_id("chip-tag"), Icon::Tag, "whoosh", false, 120.0f);
    // The bool tells that the chip was closed. It stays in place all the same, since no value is
    // kept for it.
    if (chip(ui, gui::widget_id("chip-foley"), std::nullopt, "A long category name that is cut", true, 120.0f))
        report(g, "chip closed");
    ImGui::EndChild();
    // Tooltips lie above every section.
    finish_kit_frame(ui);
}

}  // namespace

void gallery_widget_sections(std::vector<GallerySection>& out) {
    out.push_back({"widgets", "Pill buttons", draw_pill_buttons});
    out.push_back({"widgets", "Value controls", draw_value_controls});
    out.push_back({"widgets", "Dropdown and menus", draw_menus});
    out.push_back({"widgets", "Text inputs", draw_inputs});
    // Listed last because draw_navigation ends with finish_kit_frame; a section drawn after it
    // would come too late for that call.
    out.push_back({"widgets", "Navigation", draw_navigation});
}

}  // namespace nb
