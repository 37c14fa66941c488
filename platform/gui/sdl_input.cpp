/*
 * Translates SDL events into the program's own input events and appends them to the frame's
 * RawInput in the order they are handed over. Keys, buttons and modifiers each pass through a
 * small mapping first, and one that has no counterpart here is dropped. The result tells whether
 * the event was taken; a false one leaves the input unchanged.
 */
#include "platform/gui/sdl_input.h"

#include <SDL.h>

namespace nb::gui {

namespace {

std::optional<Key> key_from_sdl(SDL_Keycode code) {
    // SDL's letter codes run on without gaps, as the Key entries do, so the offset carries over:
    // SDLK_c is 2 past SDLK_a and gives Key::C. Reordering either run in the key list would break
    // this.
    if (code >= SDLK_a && code <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (code - SDLK_a));
    if (code >= SDLK_0 && code <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (code - SDLK_0));
    // The keypad's zero comes after its nine in SDL's numbering, so this range starts at one and
    // the zero has its own case below. SDLK_KP_4 is 3 past SDLK_KP_1 and gives Num4.
    if (code >= SDLK_KP_1 && code <= SDLK_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + (code - SDLK_KP_1));
    if (code >= SDLK_F1 && code <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (code - SDLK_F1));
    // F13 does not follow F12 directly in SDL's codes, so the function keys need two ranges. SDL
    // has none above F24.
    if (code >= SDLK_F13 && code <= SDLK_F24) return static_cast<Key>(static_cast<int>(Key::F13) + (code - SDLK_F13));
    switch (code) {
        case SDLK_DOWN: return Key::ArrowDown;
        case SDLK_LEFT: return Key::ArrowLeft;
        case SDLK_RIGHT: return Key::ArrowRight;
        case SDLK_UP: return Key::ArrowUp;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_TAB: return Key::Tab;
        case SDLK_BACKSPACE: return Key::Backspace;
        // Keypad and main keys with the same meaning share one Key, so what reads the events
        // cannot tell them apart.
        case SDLK_RETURN:
        case SDLK_RETURN2:
        case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_SPACE: return Key::Space;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_COPY: return Key::Copy;
        case SDLK_CUT: return Key::Cut;
        case SDLK_PASTE: return Key::Paste;
        case SDLK_COLON: return Key::Colon;
        case SDLK_COMMA:
        case SDLK_KP_COMMA: return Key::Comma;
        case SDLK_BACKSLASH: return Key::Backslash;
        case SDLK_SLASH:
        case SDLK_KP_DIVIDE: return Key::Slash;
        case SDLK_QUESTION: return Key::Questionmark;
        case SDLK_EXCLAIM: return Key::Exclamationmark;
        case SDLK_LEFTBRACKET: return Key::OpenBracket;
        case SDLK_RIGHTBRACKET: return Key::CloseBracket;
        case SDLK_BACKQUOTE: return Key::Backtick;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: return Key::Minus;
        case SDLK_PERIOD:
        case SDLK_KP_PERIOD: return Key::Period;
        case SDLK_PLUS:
        case SDLK_KP_PLUS: return Key::Plus;
        case SDLK_EQUALS:
        case SDLK_KP_EQUALS: return Key::Equals;
        case SDLK_SEMICOLON: return Key::Semicolon;
        case SDLK_QUOTE: return Key::Quote;
        case SDLK_KP_0: return Key::Num0;
        case SDLK_AC_BACK: return Key::BrowserBack;
        case SDLK_AC_FORWARD: return Key::BrowserForward;
        case SDLK_AC_REFRESH: return Key::BrowserRefresh;
        case SDLK_AC_SEARCH: return Key::BrowserSearch;
        case SDLK_AC_HOME: return Key::BrowserHome;
        case SDLK_AC_BOOKMARKS: return Key::BrowserFavorites;
        case SDLK_AC_STOP: return Key::BrowserStop;
        case SDLK_AUDIOPLAY: return Key::MediaPlayPause;
        case SDLK_AUDIONEXT: return Key::MediaTrackNext;
        case SDLK_AUDIOPREV: return Key::MediaTrackPrevious;
        case SDLK_AUDIOSTOP: return Key::MediaStop;
        case SDLK_AUDIOMUTE: return Key::AudioVolumeMute;
        case SDLK_VOLUMEDOWN: return Key::AudioVolumeDown;
        case SDLK_VOLUMEUP: return Key::AudioVolumeUp;
        case SDLK_MAIL: return Key::LaunchMail;
        case SDLK_APP1: return Key::LaunchApp1;
        case SDLK_APP2: return Key::LaunchApp2;
        case SDLK_LSHIFT: return Key::ShiftLeft;
        case SDLK_RSHIFT: return Key::ShiftRight;
        case SDLK_LCTRL: return Key::ControlLeft;
        case SDLK_RCTRL: return Key::ControlRight;
        case SDLK_LALT: return Key::AltLeft;
        case SDLK_RALT: return Key::AltRight;
        case SDLK_LGUI: return Key::MetaLeft;
        case SDLK_RGUI: return Key::MetaRight;
        case SDLK_CAPSLOCK: return Key::CapsLock;
        case SDLK_NUMLOCKCLEAR: return Key::NumLock;
        case SDLK_SCROLLLOCK: return Key::ScrollLock;
        case SDLK_PRINTSCREEN: return Key::PrintScreen;
        case SDLK_PAUSE: return Key::Pause;
        case SDLK_APPLICATION:
        case SDLK_MENU: return Key::ContextMenu;
        case SDLK_EJECT: return Key::Eject;
        case SDLK_HELP: return Key::Help;
        case SDLK_POWER: return Key::Power;
        case SDLK_SLEEP: return Key::Sleep;
        case SDLK_CLEAR: return Key::Clear;
        // No key stands for an unknown code, and the caller then drops the event.
        default: return std::nullopt;
    }
}

// Side buttons and others beyond these three give nothing, which keeps the value within the three
// buttons the pointer tracking has room for.
std::optional<PointerButton> button_from_sdl(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_LEFT: return PointerButton::Primary;
        case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
        case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
        default: return std::nullopt;
    }
}

// Each KMOD mask covers the left and the right key, so either one sets the flag.
Modifiers modifiers_from(Uint16 mod) {
    Modifiers m;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
    // Ctrl is the shortcut modifier here, so the two flags are set together.
    m.command = m.ctrl;
    return m;
}

}  // namespace

// Asks SDL for the modifiers as they stand now, for use apart from a key event, which carries its
// own.
Modifiers held_modifiers() { return modifiers_from(static_cast<Uint16>(SDL_GetModState())); }

// Pointer positions are multiplied by `k` to get points: with 0.5, an SDL position of 800,600
// becomes 400,300. The wheel's delta is not scaled.
bool translate_sdl_event(const SDL_Event& ev, float k, RawInput& input) {
    switch (ev.type) {
        case SDL_MOUSEMOTION:
            input.events.push_back(InputEvent::pointer_moved(float(ev.motion.x) * k, float(ev.motion.y) * k));
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            auto b = button_from_sdl(ev.button.button);
            if (!b) return false;
            input.events.push_back(InputEvent::pointer_button(float(ev.button.x) * k, float(ev.button.y) * k, *b,
                                                              ev.type == SDL_MOUSEBUTTONDOWN));
            return true;
        }
        case SDL_MOUSEWHEEL: {
            InputEvent e;
            e.kind = InputEvent::Kind::Scroll;
            // The precise values keep the fractions of a step that smooth wheels and touchpads
            // send, which the whole-number fields lose.
            e.x = ev.wheel.preciseX;
            e.y = ev.wheel.preciseY;
            // SDL marks a wheel whose direction the system has turned round; negating both axes
            // gives each device the same sign.
            if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) e.x = -e.x, e.y = -e.y;
            input.events.push_back(e);
            return true;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            auto key = key_from_sdl(ev.key.keysym.sym);
            if (!key) return false;
            // The modifiers come from the event itself, so they match the moment of the key press
            // even when the event is handled later.
            InputEvent e = InputEvent::key_event(*key, ev.type == SDL_KEYDOWN, modifiers_from(ev.key.keysym.mod));
            e.repeat = ev.key.repeat != 0;
            input.events.push_back(e);
            return true;
        }
        case SDL_TEXTINPUT:
            // The text sits in a buffer inside the SDL event, so it is copied into a string that
            // outlives the event.
            input.events.push_back(InputEvent::text_event(ev.text.text));
            return true;
        case SDL_WINDOWEVENT:
            // Only the pointer leaving is input; other window events are refused and left to the
            // caller.
            if (ev.window.event == SDL_WINDOWEVENT_LEAVE) {
                InputEvent e;
                e.kind = InputEvent::Kind::PointerGone;
                input.events.push_back(e);
                return true;
            }
            return false;
        case SDL_DROPFILE:
            if (ev.drop.file) {
                // SDL hands the path over to the receiver, which must free it. The string copies
                // it first, so the order of these two lines matters.
                input.dropped_files.push_back(DroppedFile{ev.drop.file, "system"});
                SDL_free(ev.drop.file);
            }
            // A drop without a path counts as taken too, though it adds no file.
            return true;
        default: return false;
    }
}

}  // namespace nb::gui
