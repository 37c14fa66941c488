#include "app/kit/inputs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "app/kit/draw.h"
#include "app/look/theme.h"
#include "platform/gui/stand_ins.h"

namespace nb {

namespace {

constexpr float kRingGrow = 3.0f;
constexpr float kRingRadius = 13.0f;
constexpr float kRingWidth = 3.0f;
constexpr float kRingAlpha = 0.14f;
constexpr float kBodyRadius = 10.0f;
constexpr std::uint8_t kFillIdle = 0x29;
constexpr std::uint8_t kFillFocused = 0x38;
constexpr float kBorderIdle = 0.115f;
constexpr float kBorderFocused = 0.5f;
constexpr float kFieldInset = 10.0f;       // each side
constexpr float kFieldRowFactor = 1.45f;   // the editor's height per point of text
constexpr float kAreaHeight = 74.25f;
constexpr float kAreaInsetX = 11.0f;
constexpr float kAreaInsetY = 9.0f;
constexpr float kAreaTextSize = 12.5f;
constexpr float kCursorWidth = 1.5f;

// Lets the toolkit's editor grow the string it edits. The toolkit sizes it
// to the byte count it keeps of its text before it copies the text in; the
// string is cut where the text ends after the edit (`edited_text`).
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(std::size_t(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// The same, and while it runs every frame, the cursor kept after the text.
int resize_string_cursor_at_end(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
        return 0;
    }
    return resize_string(data);
}

// The flags of an editor of `shown`: one whose text the stand-ins could not
// hold whole only shows it, so no edit can save the replacement marks.
ImGuiInputTextFlags editor_flags(const gui::ToolkitText& shown) {
    return ImGuiInputTextFlags_CallbackResize | (shown.whole ? 0 : ImGuiInputTextFlags_ReadOnly);
}

// The editor's text after an edit, in the program's characters. The toolkit
// may have sized the string past the text it wrote (its byte count of a
// text can be off from the bytes it writes): the text ends at its NUL.
std::string edited_text(std::string& shown) {
    shown.resize(std::strlen(shown.c_str()));
    return gui::stand_ins().from_toolkit(shown);
}

// The focus ring and the body, both following the focus amount f.
void paint_box(Ui& ui, const Rect& r, float body_radius, float f) {
    const Theme& t = ui.theme;
    if (f > 0) {
        const float ring_radius = std::round(std::clamp(kRingRadius * t.roundness, 0.0f, kMaxCornerRadius));
        kit::stroke_rect_inside(ui, grow_rect(r, kRingGrow), ring_radius,
                                accent_tint(t.contrast, t.accent_rgb, kRingAlpha * f), kRingWidth);
    }
    kit::fill_rect(ui, r, body_radius, lerp_color(Color32{0, 0, 0, kFillIdle}, Color32{0, 0, 0, kFillFocused}, f));
    kit::stroke_rect_inside(ui, r, body_radius,
                            lerp_color(kit::white(kBorderIdle), accent_tint(t.contrast, t.accent_rgb, kBorderFocused), f));
}

// The toolkit draws its text cursor last, as a 1-px line in the text
// colour, only while the cursor blinks on. When the last thing in `painter`
// since vertex `from` is that line, it is made transparent and drawn again
// in the accent colour at the cursor's width, keeping its place and blink.
void restyle_text_cursor(ImDrawList* painter, int from, ImU32 text_colour, Color32 accent) {
    const int n = painter->VtxBuffer.Size;
    if (n - from < 4) return;
    ImDrawVert* v = painter->VtxBuffer.Data + n - 4;
    const ImVec4 line_uv = painter->_Data->TexUvLines[1];
    for (int i = 0; i < 4; ++i) {
        const ImVec2 uv = i % 2 == 0 ? ImVec2(line_uv.x, line_uv.y) : ImVec2(line_uv.z, line_uv.w);
        if (v[i].col != text_colour || v[i].uv.x != uv.x || v[i].uv.y != uv.y) return;
    }
    // Its two ends, each an edge pair either side of the line.
    const float x = (v[0].pos.x + v[1].pos.x) / 2;
    if (std::fabs(x - (v[2].pos.x + v[3].pos.x) / 2) > 0.01f) return;  // not an upright line
    const float top = std::min(v[0].pos.y, v[2].pos.y), bottom = std::max(v[0].pos.y, v[2].pos.y);
    for (int i = 0; i < 4; ++i) v[i].col = 0;
    // AddLine moves both ends by half a pixel, as it did for the toolkit's.
    painter->AddLine(ImVec2(x - 0.5f, top - 0.5f), ImVec2(x - 0.5f, bottom - 0.5f), accent.word(), kCursorWidth);
}

// The draw list the multi-line editor just drew its text into: its own
// child window.
ImDrawList* editor_child_painter() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->DC.ChildWindows.empty()) return nullptr;
    ImGuiWindow* child = window->DC.ChildWindows.back();
    return std::strstr(child->Name, "##editor") ? child->DrawList : nullptr;
}

// Characters typed for a field that held the keyboard while its editor had
// not started yet: the editor starts a frame or two after its focus is asked
// for and drops what is typed in the frame it starts, so they wait here and
// are typed into it once it runs.
struct WaitingTyping {
    WidgetId field = 0;
    std::vector<ImWchar> chars;
};

WaitingTyping& waiting_typing() {
    static WaitingTyping waiting;
    return waiting;
}

// Puts the characters still waiting for `id` before this frame's; gives the
// characters typed this frame for a field that had the focus as the frame
// began but whose editor did not run yet.
std::vector<ImWchar> take_typing_for(Ui& ui, WidgetId id, bool editor_active) {
    ImVector<ImWchar>& queue = ImGui::GetIO().InputQueueCharacters;
    const bool typed_here = ui.input().had_focus_at_start(id);
    WaitingTyping& waiting = waiting_typing();
    if (waiting.field == id) {
        if (typed_here) {
            std::vector<ImWchar> all = std::move(waiting.chars);
            all.insert(all.end(), queue.begin(), queue.end());
            queue.resize(0);
            for (ImWchar c : all) queue.push_back(c);
        }
        waiting = WaitingTyping{};
    }
    if (!typed_here || editor_active) return {};
    return std::vector<ImWchar>(queue.begin(), queue.end());
}

// Keeps `typed` for `id` when its editor did not type them.
void keep_typing_for(WidgetId id, std::vector<ImWchar> typed, bool typed_in) {
    if (typed.empty() || typed_in) return;
    WaitingTyping& waiting = waiting_typing();
    waiting.field = id;
    waiting.chars = std::move(typed);
    // Held here, they are typed nowhere else this frame.
    ImGui::GetIO().InputQueueCharacters.resize(0);
}

// Escape in the toolkit's editor puts back the text it held when it was
// activated, however much was typed since. The editor about to run with the
// id of this scope learns the text it shows as that text, so Escape leaves it
// with what it shows.
void keep_escape_from_reverting(const std::string& shown) {
    const ImGuiID editor = ImGui::GetID("##editor");
    ImGuiInputTextState* state = ImGui::GetInputTextState(editor);
    if (!state || ImGui::GetActiveID() != editor) return;
    const char* text = shown.c_str();
    state->InitialTextA.resize(int(std::strlen(text)) + 1);
    std::memcpy(state->InitialTextA.Data, text, std::size_t(state->InitialTextA.Size));
}

// Runs the toolkit's editor in `inner` and keeps the kit's focus in step
// with it: a request (Tab, the caller) activates the editor, a click in it
// gives the kit's focus, leaving it takes the focus away.
// A single-line editor centres its line in `inner`; a multi-line one starts
// at its top.
template <typename Edit>
EditResponse run_editor(Ui& ui, WidgetId id, const Rect& outer, const Rect& inner, float text_size, bool multiline,
                        Edit edit) {
    EditResponse out;
    out.rect = outer;
    ImGui::PushID(static_cast<int>(id ^ (id >> 32)));
    const ImGuiID editor = ImGui::GetID("##editor");
    const bool was_active = ImGui::GetActiveID() == editor;
    if (ui.input().has_focus(id) && !was_active) ImGui::SetKeyboardFocusHere();
    ImGui::SetCursorScreenPos(ImVec2(inner.min_x, inner.min_y));
    const float pad_y = multiline ? 0.0f : std::max(0.0f, (inner.height() - text_size) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, pad_y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ui.theme.text.word()));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(ui.theme.text4.word()));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
    ImFont* font = ui.gui.fonts.font(gui::FontFamily::Proportional, text_size);
    if (was_active) {
        // What is typed in this frame is drawn by the editor in this frame:
        // its glyphs are placed before, not after.
        std::string typed;
        for (ImWchar c : ImGui::GetIO().InputQueueCharacters) {
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, c);
            typed += utf8;
        }
        ui.gui.fonts.want_text(typed, gui::FontFamily::Proportional, text_size);
    }
    if (font) ImGui::PushFont(font);
    const float scale = font && font->FontSize > 0 ? text_size / (font->FontSize * ImGui::GetIO().FontGlobalScale) : 1.0f;
    ImGui::SetWindowFontScale(scale);
    ImDrawList* line_painter = ImGui::GetWindowDrawList();
    const int from = line_painter->VtxBuffer.Size;
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    std::vector<ImWchar> typed = take_typing_for(ui, id, was_active);
    out.changed = edit();
    keep_typing_for(id, std::move(typed), out.changed);
    if (ImGui::IsItemActive()) {
        ImDrawList* cursor_painter = multiline ? editor_child_painter() : line_painter;
        if (cursor_painter) restyle_text_cursor(cursor_painter, multiline ? 0 : from, text_colour, ui.theme.accent);
    }
    ImGui::SetWindowFontScale(1.0f);
    if (font) ImGui::PopFont();
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    const bool active = ImGui::IsItemActive();
    ImGui::PopID();
    // The allocation stays the box's, whatever the editor took.
    ImGui::SetCursorScreenPos(ImVec2(outer.min_x, outer.max_y));
    ImGui::Dummy(ImVec2(0, 0));

    if (active) ui.input().request_focus(id);
    else if (was_active) ui.input().surrender_focus(id);
    out.has_focus = active;
    out.gained_focus = active && !was_active;
    out.lost_focus = was_active && !active;
    out.submitted = out.lost_focus && ui.input().key_pressed(gui::Key::Enter);
    return out;
}

}  // namespace

bool text_editor_active() {
    const ImGuiID active = ImGui::GetActiveID();
    return active != 0 && ImGui::GetInputTextState(active) != nullptr;
}

void request_text_focus(Ui& ui, WidgetId id) { ui.input().request_focus(id); }

void request_text_focus_when_shown(Ui& ui, WidgetId id) { ui.input().request_focus_next_frame(id); }

EditResponse text_field(Ui& ui, WidgetId id, std::string& text, std::string_view hint, float width, float height,
                        float text_size) {
    const Rect r = allocate(ui, width, height);
    interact(ui, id, r, Sense::Hover);  // the editor senses; the kit only keeps its focus
    const bool focused = ui.input().has_focus(id);
    const float f = animate(ui, id, "f", focused);
    paint_box(ui, r, std::round(std::min(std::clamp(kBodyRadius * ui.theme.roundness, 0.0f, kMaxCornerRadius), height / 2)),
              f);
    const float half_w = (width - 2 * kFieldInset) / 2, half_h = kFieldRowFactor * text_size / 2;
    const Rect inner = rect_from(center_x(r) - half_w, center_y(r) - half_h, center_x(r) + half_w, center_y(r) + half_h);
    const std::string hint_text(hint);
    gui::ToolkitText shown = gui::stand_ins().to_toolkit(text);
    ui.gui.fonts.want_text(shown.text, gui::FontFamily::Proportional, text_size);
    EditResponse out = run_editor(ui, id, r, inner, text_size, false, [&] {
        ImGui::SetNextItemWidth(inner.width());
        return ImGui::InputTextWithHint("##editor", hint_text.c_str(), shown.text.data(), shown.text.capacity() + 1,
                                        editor_flags(shown), resize_string, &shown.text);
    });
    if (out.changed) text = edited_text(shown.text);
    return out;
}

EditResponse bare_text_editor(Ui& ui, WidgetId id, std::string& text, std::string_view hint, const Rect& inner,
                              float text_size, bool cursor_to_end) {
    // Known as drawn, so a focus asked for it stays while its editor starts.
    interact(ui, id, inner, Sense::Hover);
    const std::string hint_text(hint);
    gui::ToolkitText shown = gui::stand_ins().to_toolkit(text);
    ui.gui.fonts.want_text(shown.text, gui::FontFamily::Proportional, text_size);
    EditResponse out = run_editor(ui, id, inner, inner, text_size, false, [&] {
        keep_escape_from_reverting(shown.text);
        ImGui::SetNextItemWidth(inner.width());
        const ImGuiInputTextFlags flags =
            editor_flags(shown) | (cursor_to_end ? ImGuiInputTextFlags_CallbackAlways : 0);
        return ImGui::InputTextWithHint("##editor", hint_text.c_str(), shown.text.data(), shown.text.capacity() + 1,
                                        flags, cursor_to_end ? resize_string_cursor_at_end : resize_string,
                                        &shown.text);
    });
    if (out.changed) text = edited_text(shown.text);
    return out;
}

// Drops the toolkit editor's own copy of the text, so a text changed from
// outside while it is being edited shows; the kit's focus stays.
void forget_text_edit() {
    if (text_editor_active()) ImGui::ClearActiveID();
}

EditResponse text_area(Ui& ui, WidgetId id, std::string& text, std::string_view hint, float width) {
    const Rect r = allocate(ui, width, kAreaHeight);
    interact(ui, id, r, Sense::Hover);
    const bool focused = ui.input().has_focus(id);
    const float f = animate(ui, id, "f", focused);
    paint_box(ui, r, std::round(std::clamp(kBodyRadius * ui.theme.roundness, 0.0f, kMaxCornerRadius)), f);
    const Rect inner = rect_from(r.min_x + kAreaInsetX, r.min_y + kAreaInsetY, r.max_x - kAreaInsetX, r.max_y - kAreaInsetY);
    const std::string hint_text(hint);
    gui::ToolkitText shown = gui::stand_ins().to_toolkit(text);
    ui.gui.fonts.want_text(shown.text, gui::FontFamily::Proportional, kAreaTextSize);
    EditResponse out = run_editor(ui, id, r, inner, kAreaTextSize, true, [&] {
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const bool changed = ImGui::InputTextMultiline("##editor", shown.text.data(), shown.text.capacity() + 1,
                                                       ImVec2(inner.width(), inner.height()), editor_flags(shown),
                                                       resize_string, &shown.text);
        // The multi-line editor has no hint of its own.
        if (shown.text.c_str()[0] == '\0' && !hint_text.empty()) {
            ImGui::GetWindowDrawList()->AddText(ImVec2(pos.x, pos.y), ui.theme.text4.word(), hint_text.c_str());
        }
        return changed;
    });
    if (out.changed) text = edited_text(shown.text);
    return out;
}

}  // namespace nb
