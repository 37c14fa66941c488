#pragma once
// The automation: the scripted input of "NB_SCRIPT" replayed frame by frame,
// the "shot" steps and the start-up screenshot of "NB_SCREENSHOT" written as
// PNG files, and the start scene of "NB_SCENE".
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/model/app.h"
#include "platform/gui/image.h"
#include "platform/gui/raw_input.h"

namespace nb {
namespace gui {
struct GuiContext;
}

// The key a "key" step names ("ArrowDown", "Esc", "k", "KeyK", "Digit7",
// "F12", ...), or none for a text that names no key.
std::optional<gui::Key> key_from_name(std::string_view name);

// "x,y" as two numbers (a missing or unreadable coordinate is 0), or
// "@name": the place a page registered under that name (0,0 when none).
std::pair<float, float> parse_script_point(std::string_view text);

// The raw-input hook, run before every frame: re-injects the button release
// that a finished drag-out swallowed, then performs the script's current
// input step when it is due. Gives the step it worked on this frame, if any.
std::optional<std::string> run_ui_script(App& app, gui::RawInput& input);

// What a capture callback holds: where the PNG goes, the flag to set when it
// has been handled, and how to ask for the next frame.
struct CaptureTarget {
    std::string path;
    std::shared_ptr<std::atomic<bool>> done;
    std::function<void()> request_repaint;
};

// The capture callbacks of the start-up screenshot and of a "shot" step:
// write the image as PNG ("screenshot failed: " and the reason on standard
// error when that fails), set the flag either way, ask for a frame.
void on_screenshot_captured(const CaptureTarget& target, const gui::RgbaImage& image);
void on_script_shot_captured(const CaptureTarget& target, const gui::RgbaImage& image);

// The end-of-frame part of the automation: counts the script's waits down,
// takes its "shot" steps and closes the window when it is done; counts the
// frames of the start-up screenshot, takes it at the 90th and closes the
// window once it has been handled.
void finish_frame_automation(App& app, gui::GuiContext& ctx);

// What the start scenes need of panels drawn elsewhere; an empty action
// leaves its scene without effect.
struct SceneActions {
    std::function<void(App&, const ui::Sound&)> open_detail;
    std::function<void(App&, const ui::Sound&)> play_from_list;
    std::function<void(App&, const ui::Sound&)> ask_delete_sound;
};

// Applies "NB_SCENE" once, after the settings and the first sound list arrived.
void apply_scene_preset(App& app, const SceneActions& actions);

}  // namespace nb
