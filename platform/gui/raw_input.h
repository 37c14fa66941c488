#pragma once
// One frame's raw input as the window layer collects it and the scripted
// input extends it: the events in order, the files hovering over the window
// and the files dropped on it. Plain data; no windowing header enters here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nb::gui {

// The keys the program knows, named as the automation names them. Digits,
// letters and function keys are contiguous so they can be reached by offset.
#define NB_GUI_KEYS(KEY)                                                                                      \
    KEY(ArrowDown) KEY(ArrowLeft) KEY(ArrowRight) KEY(ArrowUp) KEY(Escape) KEY(Tab) KEY(Backspace) KEY(Enter) KEY(Space)      \
    KEY(Insert) KEY(Delete) KEY(Home) KEY(End) KEY(PageUp) KEY(PageDown) KEY(Copy) KEY(Cut) KEY(Paste) KEY(Colon) KEY(Comma)      \
    KEY(Backslash) KEY(Slash) KEY(Pipe) KEY(Questionmark) KEY(Exclamationmark) KEY(OpenBracket) KEY(CloseBracket)         \
    KEY(OpenCurlyBracket) KEY(CloseCurlyBracket) KEY(Backtick) KEY(Minus) KEY(Period) KEY(Plus) KEY(Equals) KEY(Semicolon)  \
    KEY(Quote)                                                                                                \
    KEY(Num0) KEY(Num1) KEY(Num2) KEY(Num3) KEY(Num4) KEY(Num5) KEY(Num6) KEY(Num7) KEY(Num8) KEY(Num9)                         \
    KEY(A) KEY(B) KEY(C) KEY(D) KEY(E) KEY(F) KEY(G) KEY(H) KEY(I) KEY(J) KEY(K) KEY(L) KEY(M) KEY(N) KEY(O) KEY(P) KEY(Q) KEY(R) KEY(S) KEY(T)     \
    KEY(U) KEY(V) KEY(W) KEY(X) KEY(Y) KEY(Z)                                                                           \
    KEY(F1) KEY(F2) KEY(F3) KEY(F4) KEY(F5) KEY(F6) KEY(F7) KEY(F8) KEY(F9) KEY(F10) KEY(F11) KEY(F12) KEY(F13) KEY(F14) KEY(F15) KEY(F16)  \
    KEY(F17) KEY(F18) KEY(F19) KEY(F20) KEY(F21) KEY(F22) KEY(F23) KEY(F24) KEY(F25) KEY(F26) KEY(F27) KEY(F28) KEY(F29) KEY(F30)      \
    KEY(F31) KEY(F32) KEY(F33) KEY(F34) KEY(F35)                                                                      \
    KEY(BrowserBack) KEY(BrowserForward) KEY(BrowserRefresh) KEY(BrowserSearch) KEY(BrowserHome) KEY(BrowserFavorites)  \
    KEY(BrowserStop) KEY(MediaPlayPause) KEY(MediaTrackNext) KEY(MediaTrackPrevious) KEY(MediaStop)                   \
    KEY(AudioVolumeMute) KEY(AudioVolumeDown) KEY(AudioVolumeUp) KEY(LaunchMail) KEY(LaunchApp1) KEY(LaunchApp2)        \
    KEY(ShiftLeft) KEY(ShiftRight) KEY(ControlLeft) KEY(ControlRight) KEY(AltLeft) KEY(AltRight) KEY(MetaLeft)            \
    KEY(MetaRight) KEY(IntlBackslash) KEY(CapsLock) KEY(NumLock) KEY(ScrollLock) KEY(PrintScreen) KEY(Pause)              \
    KEY(ContextMenu) KEY(Fn) KEY(FnLock) KEY(Eject) KEY(Help) KEY(Power) KEY(Sleep) KEY(Clear)

enum class Key : std::uint16_t {
#define NB_GUI_KEY_ENUM(name) name,
    NB_GUI_KEYS(NB_GUI_KEY_ENUM)
#undef NB_GUI_KEY_ENUM
    Count
};

// "ArrowDown", "K", "F12": the key's own name, for diagnostics.
std::string_view key_name(Key key);

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    // The platform's shortcut modifier (Ctrl here).
    bool command = false;
    bool operator==(const Modifiers&) const = default;
};

struct InputEvent {
    enum class Kind : std::uint8_t { PointerMoved, PointerButton, PointerGone, Key, Text, Scroll };
    Kind kind = Kind::PointerMoved;
    float x = 0.0f;  // points: pointer position, or the scroll delta
    float y = 0.0f;
    PointerButton button = PointerButton::Primary;
    Key key = Key::Escape;
    bool pressed = false;
    bool repeat = false;
    Modifiers modifiers;
    std::string text;

    static InputEvent pointer_moved(float x, float y);
    static InputEvent pointer_button(float x, float y, PointerButton button, bool pressed);
    static InputEvent key_event(Key key, bool pressed, Modifiers modifiers);
    static InputEvent text_event(std::string text);
    bool operator==(const InputEvent&) const = default;
};

// One line describing the event ("pointer-moved 400,300", "key K down cmd").
std::string describe_event(const InputEvent& event);

struct HoveredFile {
    std::string path;
    std::string media_type;  // empty when unknown
    bool operator==(const HoveredFile&) const = default;
};

// A file dropped on the window. `origin` is "PathDrop" for files that the
// automation drops by path and "system" for the desktop's own drops.
struct DroppedFile {
    std::string path;
    std::string origin = "system";
    bool operator==(const DroppedFile&) const = default;
};

// The whole file, or the read error's text.
Result<std::string> dropped_file_contents(const DroppedFile& file);

// "PathDrop(/tmp/a.wav)": how a dropped file shows itself in diagnostics.
std::string describe_dropped_file(const DroppedFile& file);

struct RawInput {
    std::vector<InputEvent> events;
    std::vector<HoveredFile> hovered_files;
    std::vector<DroppedFile> dropped_files;
};

}  // namespace nb::gui
