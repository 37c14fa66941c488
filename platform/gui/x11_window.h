#pragma once
// X11 properties of the program's window that the window library does not
// set, and whether an X display answers at all.
struct SDL_Window;

namespace nb::gui {

// Whether the X display that DISPLAY names takes a connection.
bool x11_display_answers();

// Sets WM_CLASS (instance and class) to `app_id`. False when the window is not an X11 window.
bool set_x11_window_class(SDL_Window* window, const char* app_id);

// Asks the desktop for dark window decorations (_GTK_THEME_VARIANT "dark").
// False when the window is not an X11 window.
bool request_dark_decorations(SDL_Window* window);

enum class WindowMove {
    Started,
    Unsupported,     // not an X11 window, or no running window manager takes the request
    ButtonReleased,  // the primary button is no longer held: nothing was asked
};

// Hands the pointer to the window manager to move the window
// (_NET_WM_MOVERESIZE with the primary button held).
WindowMove start_x11_window_move(SDL_Window* window);

}  // namespace nb::gui
