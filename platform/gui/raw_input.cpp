/*
 * Builds input events, turns them into one-line text for diagnostics, and reads dropped files. The
 * key names and the key enum come from one macro list, so a key's value is also its index in the
 * name table.
 */
#include "platform/gui/raw_input.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/os_error.h"
#include "platform/process.h"

namespace nb::gui {

namespace {

// The array is sized by Count, so a key added to the list gets its name here without another edit.
constexpr std::array<std::string_view, static_cast<std::size_t>(Key::Count)> kKeyNames{
#define NB_GUI_KEY_NAME(name) #name,
    NB_GUI_KEYS(NB_GUI_KEY_NAME)
#undef NB_GUI_KEY_NAME
};

// %g drops trailing zeros and keeps six significant digits: 400.0 and 300.5 give "400,300.5".
std::string point_text(float x, float y) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,%g", double(x), double(y));
    return buf;
}

const char* button_text(PointerButton b) {
    switch (b) {
        case PointerButton::Primary: return "primary";
        case PointerButton::Secondary: return "secondary";
        case PointerButton::Middle: return "middle";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "?";
}

}  // namespace

// Count and anything beyond it give "?" instead of reading past the table.
std::string_view key_name(Key key) {
    const auto i = static_cast<std::size_t>(key);
    return i < kKeyNames.size() ? kKeyNames[i] : std::string_view("?");
}

InputEvent InputEvent::pointer_moved(float x, float y) {
    InputEvent e;
    e.kind = Kind::PointerMoved;
    e.x = x;
    e.y = y;
    return e;
}

InputEvent InputEvent::pointer_button(float x, float y, PointerButton button, bool pressed) {
    InputEvent e;
    e.kind = Kind::PointerButton;
    e.x = x;
    e.y = y;
    e.button = button;
    e.pressed = pressed;
    return e;
}

// The repeat flag stays false here; a caller that knows of a key repeat sets it afterwards.
InputEvent InputEvent::key_event(Key key, bool pressed, Modifiers modifiers) {
    InputEvent e;
    e.kind = Kind::Key;
    e.key = key;
    e.pressed = pressed;
    e.modifiers = modifiers;
    return e;
}

InputEvent InputEvent::text_event(std::string text) {
    InputEvent e;
    e.kind = Kind::Text;
    e.text = std::move(text);
    return e;
}

// The modifiers follow in a fixed order, whatever order they were pressed in: K with Ctrl and
// Shift, where command is set along with ctrl, reads "key K down cmd ctrl shift".
std::string describe_event(const InputEvent& e) {
    switch (e.kind) {
        case InputEvent::Kind::PointerMoved: return "pointer-moved " + point_text(e.x, e.y);
        case InputEvent::Kind::PointerGone: return "pointer-gone";
        case InputEvent::Kind::PointerButton:
            return std::string("button ") + button_text(e.button) + (e.pressed ? " down " : " up ") +
                   point_text(e.x, e.y);
        case InputEvent::Kind::Key: {
            std::string out = "key " + std::string(key_name(e.key)) + (e.pressed ? " down" : " up");
            if (e.modifiers.command) out += " cmd";
            if (e.modifiers.ctrl) out += " ctrl";
            if (e.modifiers.shift) out += " shift";
            if (e.modifiers.alt) out += " alt";
            return out;
        }
        case InputEvent::Kind::Text: return "text " + e.text;
        case InputEvent::Kind::Scroll: return "scroll " + point_text(e.x, e.y);
    }
    return "?";
}

Result<std::string> dropped_file_contents(const DroppedFile& file) { return read_whole_file(file.path); }

std::string describe_dropped_file(const DroppedFile& file) { return file.origin + "(" + file.path + ")"; }

}  // namespace nb::gui
