#include "platform/gui/frame_input.h"

#include <imgui.h>

#include <cfloat>
#include <optional>
#include <set>

#include "platform/gui/stand_ins.h"

namespace nb::gui {

namespace {

int key_index(Key key) { return static_cast<int>(key); }

int button_index(PointerButton b) {
    switch (b) {
        case PointerButton::Primary: return 0;
        case PointerButton::Secondary: return 1;
        case PointerButton::Middle: return 2;
    }
    return 0;
}

void apply_modifiers(ImGuiIO& io, const Modifiers& m) {
    io.KeyCtrl = m.ctrl || m.command;
    io.KeyShift = m.shift;
    io.KeyAlt = m.alt;
    io.KeySuper = false;
}

}  // namespace

void FrameInput::install_key_map(ImGuiIO& io) {
    static_assert(static_cast<int>(Key::Count) < 512, "key numbers must fit the toolkit's key table");
    io.KeyMap[ImGuiKey_Tab] = key_index(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = key_index(Key::ArrowLeft);
    io.KeyMap[ImGuiKey_RightArrow] = key_index(Key::ArrowRight);
    io.KeyMap[ImGuiKey_UpArrow] = key_index(Key::ArrowUp);
    io.KeyMap[ImGuiKey_DownArrow] = key_index(Key::ArrowDown);
    io.KeyMap[ImGuiKey_PageUp] = key_index(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = key_index(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = key_index(Key::Home);
    io.KeyMap[ImGuiKey_End] = key_index(Key::End);
    io.KeyMap[ImGuiKey_Insert] = key_index(Key::Insert);
    io.KeyMap[ImGuiKey_Delete] = key_index(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = key_index(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = key_index(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = key_index(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = key_index(Key::Escape);
    io.KeyMap[ImGuiKey_KeyPadEnter] = key_index(Key::Enter);
    io.KeyMap[ImGuiKey_A] = key_index(Key::A);
    io.KeyMap[ImGuiKey_C] = key_index(Key::C);
    io.KeyMap[ImGuiKey_V] = key_index(Key::V);
    io.KeyMap[ImGuiKey_X] = key_index(Key::X);
    io.KeyMap[ImGuiKey_Y] = key_index(Key::Y);
    io.KeyMap[ImGuiKey_Z] = key_index(Key::Z);
}

std::size_t events_for_one_frame(const std::vector<InputEvent>& events) {
    std::set<int> changed;  // buttons as -1 - index, keys as their number
    bool button_changed = false;
    std::optional<Modifiers> key_modifiers;  // those of the frame's first key
    for (std::size_t i = 0; i < events.size(); ++i) {
        const InputEvent& e = events[i];
        switch (e.kind) {
            case InputEvent::Kind::PointerButton:
                if (!changed.insert(-1 - button_index(e.button)).second) return i;
                button_changed = true;
                break;
            case InputEvent::Kind::Key:
                // A click may move the keyboard focus: what is typed after it
                // goes where the click put it, a frame later.
                if (button_changed) return i;
                if (!changed.insert(key_index(e.key)).second) return i;
                // The toolkit holds one state of the modifiers per frame: a
                // Ctrl let go right after Ctrl+A would take the Ctrl from the A.
                if (key_modifiers && e.modifiers != *key_modifiers) return i;
                key_modifiers = e.modifiers;
                break;
            case InputEvent::Kind::Text:
                if (button_changed) return i;
                break;
            case InputEvent::Kind::PointerMoved:
            case InputEvent::Kind::PointerGone:
                // A press is seen where the pointer is at the end of the frame.
                if (button_changed) return i;
                break;
            default: break;
        }
    }
    return events.size();
}

std::vector<InputEvent> FrameInput::apply(std::vector<InputEvent> events, ImGuiIO& io, Modifiers held) {
    std::vector<InputEvent> all = std::move(waiting_);
    waiting_.clear();
    all.insert(all.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    const std::size_t n = events_for_one_frame(all);
    waiting_.assign(std::make_move_iterator(all.begin() + std::ptrdiff_t(n)), std::make_move_iterator(all.end()));
    all.resize(n);

    bool key_seen = false;
    for (const InputEvent& e : all) {
        switch (e.kind) {
            case InputEvent::Kind::PointerMoved: io.MousePos = ImVec2(e.x, e.y); break;
            case InputEvent::Kind::PointerGone: io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); break;
            case InputEvent::Kind::PointerButton:
                io.MousePos = ImVec2(e.x, e.y);
                io.MouseDown[button_index(e.button)] = e.pressed;
                break;
            case InputEvent::Kind::Key:
                io.KeysDown[key_index(e.key)] = e.pressed;
                apply_modifiers(io, e.modifiers);
                key_seen = true;
                break;
            case InputEvent::Kind::Text: {
                // The toolkit's characters are 16-bit: one past U+FFFF is
                // typed as its stand-in. Without one left for it, nothing
                // is typed rather than another character.
                const ToolkitText typed = stand_ins().to_toolkit(e.text);
                if (typed.whole) io.AddInputCharactersUTF8(typed.text.c_str());
                break;
            }
            case InputEvent::Kind::Scroll:
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                break;
        }
    }
    if (!key_seen) apply_modifiers(io, held);
    return all;
}

}  // namespace nb::gui
