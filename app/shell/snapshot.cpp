/*
 * Drives the interface without a person: it plays a script of text steps as input, saves pictures,
 * and puts the app into a named starting scene. run_ui_script turns the current step into input
 * events, and finish_frame_automation, at the end of the frame, counts down waits, handles "shot"
 * steps and closes the window after the last step. Both work on the same ScriptState, whose step
 * index, phase, wait count and pending shot decide which of them may act. Pictures arrive later
 * through a callback, which reports back through a shared atomic flag.
 */
#include "app/shell/snapshot.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/gui/frame_log.h"
#include "platform/gui/gui_context.h"
#include "platform/gui/script_targets.h"

namespace nb {

using gui::InputEvent;
using gui::Key;
using gui::PointerButton;

namespace {

// Relies on the enum listing A to Z, Num0 to Num9 and F1 to F35 without gaps, in that order within
// each run.
Key offset_key(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// Names that follow no pattern, matched exactly and with regard to case. Several spellings may
// lead to one key, as "Esc" and "Escape" do. Letters, digits and function keys are worked out in
// key_from_name instead.
const std::unordered_map<std::string_view, Key>& named_keys() {
    // Built once, on first use. The keys are views of string literals, which live as long as the
    // program, so the table owns no text.
    static const std::unordered_map<std::string_view, Key> table = [] {
        std::unordered_map<std::string_view, Key> t{
            {"ArrowDown", Key::ArrowDown}, {"Down", Key::ArrowDown}, {"\u23F7", Key::ArrowDown},
            {"ArrowLeft", Key::ArrowLeft}, {"Left", Key::ArrowLeft}, {"\u23F4", Key::ArrowLeft},
            {"ArrowRight", Key::ArrowRight}, {"Right", Key::ArrowRight}, {"\u23F5", Key::ArrowRight},
            {"ArrowUp", Key::ArrowUp}, {"Up", Key::ArrowUp}, {"\u23F6", Key::ArrowUp},
            {"Escape", Key::Escape}, {"Esc", Key::Escape},
            {"Tab", Key::Tab}, {"Backspace", Key::Backspace},
            {"Enter", Key::Enter}, {"Return", Key::Enter}, {"NumpadEnter", Key::Enter},
            {"Space", Key::Space}, {" ", Key::Space},
            {"Insert", Key::Insert}, {"Delete", Key::Delete}, {"Home", Key::Home}, {"End", Key::End},
            {"PageUp", Key::PageUp}, {"PageDown", Key::PageDown},
            {"Copy", Key::Copy}, {"Cut", Key::Cut}, {"Paste", Key::Paste},
            {"Colon", Key::Colon}, {":", Key::Colon},
            {"Comma", Key::Comma}, {",", Key::Comma}, {"NumpadComma", Key::Comma},
            {"Backslash", Key::Backslash}, {"\\", Key::Backslash},
            {"Slash", Key::Slash}, {"/", Key::Slash}, {"NumpadDivide", Key::Slash},
            {"Pipe", Key::Pipe}, {"|", Key::Pipe},
            {"Questionmark", Key::Questionmark}, {"?", Key::Questionmark},
            {"Exclamationmark", Key::Exclamationmark}, {"!", Key::Exclamationmark},
            {"OpenBracket", Key::OpenBracket}, {"BracketLeft", Key::OpenBracket}, {"[", Key::OpenBracket},
            {"CloseBracket", Key::CloseBracket}, {"BracketRight", Key::CloseBracket}, {"]", Key::CloseBracket},
            {"OpenCurlyBracket", Key::OpenCurlyBracket}, {"{", Key::OpenCurlyBracket},
            {"CloseCurlyBracket", Key::CloseCurlyBracket}, {"}", Key::CloseCurlyBracket},
            {"Backtick", Key::Backtick}, {"Backquote", Key::Backtick}, {"Grave", Key::Backtick}, {"`", Key::Backtick},
            {"Minus", Key::Minus}, {"-", Key::Minus}, {"\u2212", Key::Minus}, {"NumpadSubtract", Key::Minus},
            {"Period", Key::Period}, {".", Key::Period}, {"NumpadDecimal", Key::Period},
            {"Plus", Key::Plus}, {"+", Key::Plus}, {"NumpadAdd", Key::Plus},
            {"Equals", Key::Equals}, {"Equal", Key::Equals}, {"=", Key::Equals}, {"NumpadEqual", Key::Equals},
            {"Semicolon", Key::Semicolon}, {";", Key::Semicolon},
            {"Quote", Key::Quote}, {"'", Key::Quote},
            {"BrowserBack", Key::BrowserBack}, {"BrowserForward", Key::BrowserForward},
            {"BrowserRefresh", Key::BrowserRefresh}, {"BrowserSearch", Key::BrowserSearch},
            {"BrowserHome", Key::BrowserHome}, {"BrowserFavorites", Key::BrowserFavorites},
            {"BrowserStop", Key::BrowserStop},
            {"MediaPlayPause", Key::MediaPlayPause}, {"MediaTrackNext", Key::MediaTrackNext},
            {"MediaTrackPrevious", Key::MediaTrackPrevious}, {"MediaStop", Key::MediaStop},
            {"AudioVolumeMute", Key::AudioVolumeMute}, {"AudioVolumeDown", Key::AudioVolumeDown},
            {"AudioVolumeUp", Key::AudioVolumeUp},
            {"LaunchMail", Key::LaunchMail}, {"LaunchApp1", Key::LaunchApp1}, {"LaunchApp2", Key::LaunchApp2},
            {"ShiftLeft", Key::ShiftLeft}, {"ShiftRight", Key::ShiftRight},
            {"ControlLeft", Key::ControlLeft}, {"ControlRight", Key::ControlRight},
            {"AltLeft", Key::AltLeft}, {"AltRight", Key::AltRight},
            {"MetaLeft", Key::MetaLeft}, {"OSLeft", Key::MetaLeft}, {"SuperLeft", Key::MetaLeft},
            {"MetaRight", Key::MetaRight}, {"OSRight", Key::MetaRight}, {"SuperRight", Key::MetaRight},
            {"IntlBackslash", Key::IntlBackslash}, {"CapsLock", Key::CapsLock}, {"NumLock", Key::NumLock},
            {"ScrollLock", Key::ScrollLock}, {"PrintScreen", Key::PrintScreen}, {"Pause", Key::Pause},
            {"ContextMenu", Key::ContextMenu}, {"Apps", Key::ContextMenu}, {"Menu", Key::ContextMenu},
            {"Fn", Key::Fn}, {"FnLock", Key::Fn}, {"Globe", Key::Fn},
            {"Eject", Key::Eject}, {"Help", Key::Help}, {"Power", Key::Power},
            {"Sleep", Key::Sleep}, {"Standby", Key::Sleep}, {"Clear", Key::Clear},
        };
        return t;
    }();
    return table;
}

// An unsigned 32-bit decimal: an optional "+" and one or more digits, nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // Only one sign is dropped; in "++5" the second one fails the digit test below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Wider than the result, so the range test after each digit sees the true value before
    // anything can wrap: 4294967295 passes and 4294967296 is refused.
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// from_chars takes neither leading spaces nor a plus sign, so both are removed first. Nothing is
// returned unless the whole text is a number.
std::optional<float> parse_float(std::string_view text) {
    text = trim_unicode_whitespace(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // After the plus is gone, "+-5" would otherwise be read as -5.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    float value = 0.0f;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping early counts as failure, so "12px" gives nothing instead of 12. An out-of-range
    // number fails through `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The pieces are views into `text`, so the caller must keep that text alive while using them. Runs
// of whitespace count as one gap.
std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < text.size()) {
        while (i < text.size() && is_ws(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_ws(text[i])) ++i;
        // Trailing whitespace leaves `i` equal to `start` at the end of the text; the test keeps
        // that from adding an empty piece.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Splits at each bar and trims the pieces, so "a.mp3 | b.wav" gives two clean names. Empty pieces
// are kept, and even an empty text gives one empty path, which callers must allow for.
std::vector<std::string> split_paths(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        const std::string_view piece = text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
        out.emplace_back(trim_unicode_whitespace(piece));
        // Tested after the piece is stored, so the text behind the last bar is not lost.
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// Ends the current step. finish_frame_automation takes one off the wait in each frame, starting
// with the frame that fed the step: a wait of 6 set in frame 10 reaches zero at the end of frame
// 15, and the next step runs in frame 16.
void advance(ScriptState& script, std::uint32_t wait) {
    script.next_step += 1;
    script.step_phase = 0;
    script.wait_frames = wait;
}

void write_capture(const CaptureTarget& target, const gui::RgbaImage& image) {
    if (auto written = gui::write_png(target.path, image); !written) {
        std::fprintf(stderr, "screenshot failed: %s\n", written.error().c_str());
    }
    // Set even when writing failed, because the script holds its next step and the screenshot mode
    // its closing until this flag is true. It comes before the repaint request, so the frame that
    // is woken finds it set.
    if (target.done) target.done->store(true);
    if (target.request_repaint) target.request_repaint();
}

}  // namespace

// Tries the patterns before the table: a single letter or digit, "KeyA", "Digit1" or "Numpad1",
// then "F1" to "F35". Upper and lower case letters give the same key, and no Shift is implied.
std::optional<Key> key_from_name(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return offset_key(Key::A, c - 'a');
        if (c >= 'A' && c <= 'Z') return offset_key(Key::A, c - 'A');
        if (c >= '0' && c <= '9') return offset_key(Key::Num0, c - '0');
    }
    if (name.size() == 4 && name.substr(0, 3) == "Key" && name[3] >= 'A' && name[3] <= 'Z')
        return offset_key(Key::A, name[3] - 'A');
    for (std::string_view prefix : {std::string_view("Digit"), std::string_view("Numpad")}) {
        // The exact length keeps names such as "NumpadAdd" out of this branch and leaves them to
        // the table.
        if (name.size() == prefix.size() + 1 && name.substr(0, prefix.size()) == prefix) {
            const char d = name.back();
            if (d >= '0' && d <= '9') return offset_key(Key::Num0, d - '0');
        }
    }
    // Refuses "F01" by its zero, and "F+5" by the test below, since parse_u32 alone would accept
    // the plus. "Fn" has the right length but no number, so it goes on to the table.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] != '0') {
        if (auto n = parse_u32(name.substr(1)); n && name[1] != '+' && *n >= 1 && *n <= 35)
            return offset_key(Key::F1, int(*n) - 1);
    }
    const auto& table = named_keys();
    if (auto it = table.find(name); it != table.end()) return it->second;
    return std::nullopt;
}

// Reads "120,45" as a pair, or "@name" as the place registered under that name. Parts that are
// missing or no number become 0, so "120" gives (120, 0), and an unknown name gives (0, 0).
std::pair<float, float> parse_script_point(std::string_view text) {
    if (!text.empty() && text[0] == '@') {
        const std::string_view name = text.substr(1);
        return gui::script_target(name).value_or(std::pair<float, float>{0.0f, 0.0f});
    }
    const std::size_t comma = text.find(',');
    // With no comma the count is npos, and substr then takes the whole text.
    const std::string_view first = text.substr(0, comma);
    std::string_view second;
    if (comma != std::string_view::npos) {
        second = text.substr(comma + 1);
        // Cuts at a second comma, so in "1,2,3" the 3 is ignored instead of spoiling the 2.
        second = second.substr(0, second.find(','));
    }
    return {parse_float(first).value_or(0.0f),
            comma == std::string_view::npos ? 0.0f : parse_float(second).value_or(0.0f)};
}

// Feeds at most one phase of one step into `input` and returns that step's text, or nothing if no
// step ran. A step with several phases returns its text in each of those frames. The release after
// a drag-out is handled first and does not depend on a script.
std::optional<std::string> run_ui_script(App& app, gui::RawInput& input) {
    // A drag-out's own drag loop swallowed the release of the button. It
    // came before anything the window reported since, such as the next click.
    if (app.drag_out.ended && app.drag_out.ended->exchange(false)) {
        input.events.insert(input.events.begin(),
                            InputEvent::pointer_button(app.drag_out.last_pointer_x, app.drag_out.last_pointer_y,
                                                       PointerButton::Primary, false));
    }
    if (!app.script) return std::nullopt;
    ScriptState& script = *app.script;
    // Files a "hover" step holds over the window, frame after frame.
    for (const auto& p : script.hovering) input.hovered_files.push_back(gui::HoveredFile{p, ""});
    // Holds the script during a wait, while a shot is being taken and after the last step. All
    // three are resolved in finish_frame_automation, not here.
    if (script.wait_frames != 0 || script.pending_shot || script.next_step >= script.steps.size()) return std::nullopt;

    // A copy, because `command` and `arg` are views into it and it is also the return value.
    const std::string step = script.steps[script.next_step];
    const std::size_t space = step.find(' ');
    const std::string_view command = std::string_view(step).substr(0, space);
    // Everything after the first space, with later spaces kept, so "type two words" types both
    // words.
    const std::string_view arg = space == std::string::npos ? std::string_view() : std::string_view(step).substr(space + 1);

    // A named place waits until the page has drawn it.
    if ((command == "click" || command == "rclick" || command == "move") && !arg.empty() && arg[0] == '@' &&
        script.step_phase == 0 && !gui::script_target(arg.substr(1)))
        return std::nullopt;

    if (command == "key") {
        const bool cmd = arg.size() >= 4 && arg.substr(0, 4) == "cmd+";
        const std::string_view name = cmd ? arg.substr(4) : arg;
        if (auto key = key_from_name(name)) {
            gui::Modifiers mods;
            mods.command = cmd;
            input.events.push_back(InputEvent::key_event(*key, true, mods));
            input.events.push_back(InputEvent::key_event(*key, false, mods));
        }
        // Outside the test for a known key, so an unknown name sends nothing but the script still
        // moves on.
        advance(script, 6);
    } else if (command == "move") {
        auto [x, y] = parse_script_point(arg);
        // Remembered in the script so that a later phase can act at the same spot.
        script.pointer_x = x;
        script.pointer_y = y;
        input.events.push_back(InputEvent::pointer_moved(x, y));
        advance(script, 6);
    } else if (command == "click" || command == "rclick") {
        const PointerButton button = command == "click" ? PointerButton::Primary : PointerButton::Secondary;
        // Press and release go into separate frames, so the interface sees the button held in
        // between. No wait is set after the press, so the release follows in the next frame.
        if (script.step_phase == 0) {
            auto [x, y] = parse_script_point(arg);
            script.pointer_x = x;
            script.pointer_y = y;
            input.events.push_back(InputEvent::pointer_moved(x, y));
            input.events.push_back(InputEvent::pointer_button(x, y, button, true));
            script.step_phase = 1;
        } else {
            // Uses the stored position and does not look a named place up again. The wait for
            // named places likewise applies only to phase 0, so a press gets its release even if
            // the place is gone by then.
            input.events.push_back(InputEvent::pointer_button(script.pointer_x, script.pointer_y, button, false));
            advance(script, 8);
        }
    } else if (command == "type") {
        input.events.push_back(InputEvent::text_event(std::string(arg)));
        advance(script, 4);
    } else if (command == "scroll") {
        // The pair is an amount to scroll here, not a position, though it is parsed the same way.
        auto [dx, dy] = parse_script_point(arg);
        InputEvent wheel;
        wheel.kind = InputEvent::Kind::Scroll;
        wheel.x = dx;
        wheel.y = dy;
        input.events.push_back(wheel);
        advance(script, 6);
    } else if (command == "wait") {
        // A missing or invalid count means 10 frames. "wait 0" lets the next step run in the
        // following frame.
        advance(script, parse_u32(arg).value_or(10));
    } else if (command == "drag") {
        const auto pieces = split_whitespace(arg);
        const auto start = parse_script_point(pieces.size() > 0 ? pieces[0] : std::string_view("0,0"));
        // Both ends are parsed again in each phase, so a named place that moves during the drag is
        // followed.
        const auto end = parse_script_point(pieces.size() > 1 ? pieces[1] : std::string_view("0,0"));
        if (script.step_phase == 0) {
            script.pointer_x = start.first;
            script.pointer_y = start.second;
            input.events.push_back(InputEvent::pointer_moved(start.first, start.second));
            input.events.push_back(
                InputEvent::pointer_button(start.first, start.second, PointerButton::Primary, true));
            script.step_phase = 1;
        } else if (script.step_phase <= 8) {
            // Phases 1 to 8 cover the way in eighths. From x = 0 to x = 80 the pointer visits 10,
            // 20 and so on, and phase 8 gives a factor of exactly 1, so it lands on the end point.
            const float f = float(script.step_phase) * 0.125f;
            script.pointer_x = start.first + (end.first - start.first) * f;
            script.pointer_y = start.second + (end.second - start.second) * f;
            input.events.push_back(InputEvent::pointer_moved(script.pointer_x, script.pointer_y));
            script.step_phase += 1;
        } else {
            // The button stays held: a drag-out's end brings its own release.
            advance(script, 10);
        }
    } else if (command == "hover") {
        // "hover a.mp3|b.wav" holds files over the window until a bare "hover".
        script.hovering.clear();
        // The test is needed because split_paths turns an empty text into one empty path, which
        // would hold a nameless file over the window.
        if (!trim_unicode_whitespace(arg).empty()) script.hovering = split_paths(arg);
        advance(script, 2);
    } else if (command == "drop") {
        const auto paths = split_paths(arg);
        // The files hover for one frame before they are dropped in the next, in the order a real
        // drag brings them.
        if (script.step_phase == 0) {
            // Replaces files held by an earlier "hover" step in this frame's input, so only the
            // ones about to drop are shown.
            input.hovered_files.clear();
            for (const auto& p : paths) input.hovered_files.push_back(gui::HoveredFile{p, ""});
            script.step_phase = 1;
        } else {
            input.dropped_files.clear();
            for (const auto& p : paths) input.dropped_files.push_back(gui::DroppedFile{p, "PathDrop"});
            advance(script, 4);
        }
    } else {
        // "shot" is the frame update's; anything else stops the script here.
        return std::nullopt;
    }
    return step;
}

void on_screenshot_captured(const CaptureTarget& target, const gui::RgbaImage& image) { write_capture(target, image); }

void on_script_shot_captured(const CaptureTarget& target, const gui::RgbaImage& image) { write_capture(target, image); }

namespace {

// A picture shows every character it has: it waits for an atlas that the
// worker is building or is about to.
bool fonts_caught_up(const gui::GuiContext& ctx) { return !ctx.fonts.catching_up(ctx.pixels_per_point()); }

}  // namespace

// Runs once at the end of each frame for both the script and the single screenshot, which keep
// separate states.
void finish_frame_automation(App& app, gui::GuiContext& ctx) {
    gui::FrameLog& log = gui::FrameLog::instance();
    // Captures the scheduler and not `ctx`, because the picture's callback may call this after the
    // current frame is over.
    auto repaint = [scheduler = ctx.repaint] { scheduler->request_now(); };
    if (app.script) {
        ScriptState& script = *app.script;
        // Waits are counted in frames, so a script must keep frames coming even when the interface
        // has nothing to redraw.
        ctx.request_repaint();
        if (script.pending_shot) {
            if (script.shot_done && script.shot_done->load()) {
                log.frame_line(ctx.frame, "shot done " + *script.pending_shot);
                script.pending_shot.reset();
                script.shot_done.reset();
                advance(script, 2);
            }
        } else if (script.wait_frames > 0) {
            script.wait_frames -= 1;
        } else if (script.next_step < script.steps.size()) {
            // Only "shot" steps are started here. If the fonts are not ready the step index stays
            // put, and the same shot is tried again next frame.
            const std::string& step = script.steps[script.next_step];
            if (step.size() >= 5 && step.compare(0, 5, "shot ") == 0 && fonts_caught_up(ctx)) {
                std::string path(trim_unicode_whitespace(std::string_view(step).substr(5)));
                // A new flag for each shot, so one left true by an earlier shot cannot end this
                // one early.
                script.shot_done = std::make_shared<std::atomic<bool>>(false);
                script.pending_shot = path;
                log.frame_line(ctx.frame, "step " + step);
                CaptureTarget target{path, script.shot_done, repaint};
                // The target is captured by value, since the local one is gone by the time a later
                // picture arrives.
                ctx.request_screenshot([target](const gui::RgbaImage& image) { on_script_shot_captured(target, image); });
            }
        } else {
            // Reached only after the last step's wait has run down, so its effects get their
            // frames before the window closes.
            log.frame_line(ctx.frame, "script finished");
            ctx.request_close();
        }
    }
    if (app.screenshot) {
        ScreenshotState& shot = *app.screenshot;
        // The count goes on past 90 while the fonts catch up, so the picture is taken in the first
        // later frame that finds them ready.
        shot.frames += 1;
        ctx.request_repaint();
        if (shot.done && shot.done->load()) {
            log.frame_line(ctx.frame, "screenshot done");
            ctx.request_close();
        } else if (!shot.requested && shot.frames >= 90 && fonts_caught_up(ctx)) {
            // Stops later frames from asking again while the picture is on its way.
            shot.requested = true;
            log.frame_line(ctx.frame, "screenshot requested");
            CaptureTarget target{shot.path, shot.done, repaint};
            ctx.request_screenshot([target](const gui::RgbaImage& image) { on_screenshot_captured(target, image); });
        }
    }
}

// Applies the starting scene once. While settings or sounds are still loading it returns with the
// name kept, and a later frame tries again.
void apply_scene_preset(App& app, const SceneActions& actions) {
    if (app.scene_preset.empty()) return;
    if (!app.settings_loaded || app.sounds_loading) return;
    // A copy, so it stays valid if an action below changes the list. With no sounds, the scenes
    // that need one do nothing.
    std::optional<ui::Sound> first;
    if (!app.sounds.empty()) first = app.sounds.front();
    // A reference to the preset itself, so clearing must wait until the comparisons are done.
    const std::string& scene = app.scene_preset;
    if (scene == "list") {
        app.settings.view_mode = "list";  // a look for the picture, not a change to keep
    } else if (scene == "grid") {
        app.settings.view_mode = "grid";
    } else if (scene == "menu") {
        if (first) app.context_menu = ContextMenu{*first, 520.0f, 180.0f, app.frame_time - 1.0};
    } else if (scene == "detail") {
        if (first && actions.open_detail) actions.open_detail(app, *first);
    } else if (scene == "playing") {
        if (first && actions.play_from_list) actions.play_from_list(app, *first);
    } else if (scene == "confirm") {
        if (first && actions.ask_delete_sound) actions.ask_delete_sound(app, *first);
    } else if (scene == "settings") {
        app.view = View::of(ViewKind::Settings);
    } else if (scene == "converter") {
        app.view = View::of(ViewKind::Converter);
    }
    // Unknown names and scenes that found no sound are used up too, so the preset cannot take hold
    // later and override what the user has done since.
    app.scene_preset.clear();
}

}  // namespace nb
