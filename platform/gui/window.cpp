/*
 * Opens one SDL window with an OpenGL context, puts the toolkit on top and runs the application's
 * frames in it until something asks to close. `handle` turns events into pending input and flags;
 * from those flags and the repaint scheduler's deadlines each pass of the loop either sleeps,
 * repaints the backdrop alone or builds a whole frame. A whole frame feeds the pending input to
 * the application's update, renders the toolkit's lists with the backdrop's still part spliced in,
 * and shows the result by a partial copy or a buffer swap. Setup goes from video system to window,
 * GL context, renderer and toolkit context. The application and its context live in an inner
 * block, so they are gone before the toolkit context, GL context and window are taken down.
 */
#include "platform/gui/window.h"

#include <SDL.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/frame_input.h"
#include "platform/gui/frame_log.h"
#include "platform/gui/gl_renderer.h"
#include "platform/gui/glx_present.h"
#include "platform/gui/sdl_input.h"
#include "platform/gui/stand_ins.h"
#include "platform/gui/x11_window.h"
#include "platform/gui/xdnd_source.h"

namespace nb::gui {

namespace {

using Clock = std::chrono::steady_clock;

// SDL keeps one current error text, so callers build their message with this before any cleanup
// call can replace it.
std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// The toolkit copies and pastes its own text: the clipboard holds the
// characters its stand-ins stand for.
void set_clipboard(void*, const char* text) { SDL_SetClipboardText(stand_ins().from_toolkit(text).c_str()); }

// The returned pointer refers to the static string, which keeps it valid after the return, until
// the next paste overwrites it.
const char* get_clipboard(void*) {
    static std::string last;
    char* text = SDL_GetClipboardText();
    // Pasting what the toolkit cannot hold pastes nothing, not another text.
    ToolkitText pasted = stand_ins().to_toolkit(text ? text : "");
    last = pasted.whole ? std::move(pasted.text) : std::string();
    // SDL hands the clipboard text over as an allocation that the caller releases with SDL_free.
    if (text) SDL_free(text);
    return last.c_str();
}

// The toolkit's stock colours are straight alpha; the painter is premultiplied.
void premultiply_style(ImGuiStyle& style) {
    // White at half alpha, (1, 1, 1, 0.5), becomes (0.5, 0.5, 0.5, 0.5). This must run just once
    // per style: a second pass would multiply by alpha again and darken every translucent colour.
    for (ImVec4& c : style.Colors) {
        c.x *= c.w;
        c.y *= c.w;
        c.z *= c.w;
    }
}

// A 16 x 16 cursor from rows of '#' (black), '.' (white) and ' ' (clear).
SDL_Cursor* cursor_from_art(const char* const rows[16], int hot_x, int hot_y) {
    // SDL takes two one-bit planes of 16 rows by 2 bytes. A set data and mask bit is black, a mask
    // bit alone is white, and neither is clear, which is why '.' touches only the mask.
    Uint8 data[32] = {}, mask[32] = {};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const char c = rows[y][x];
            // The leftmost pixel is the highest bit of its byte. For x = 10, y = 3 this gives byte
            // 3 * 2 + 1 = 7 and bit 7 - 2 = 5.
            const int byte = y * 2 + x / 8, bit = 7 - x % 8;
            if (c == '#') data[byte] |= Uint8(1 << bit);
            if (c != ' ') mask[byte] |= Uint8(1 << bit);
        }
    }
    return SDL_CreateCursor(data, mask, 16, 16, hot_x, hot_y);
}

// The open hand over something that can be dragged, the closed hand while it is.
const char* const kGrabArt[16] = {
    "       ##       ", "   ## #..###    ", "  #..##..#..#   ", "  #..##..#..# # ",
    "   #..#..#..##.#", "   #..#..#..#..#", " ## #.......#..#", "#..##..........#",
    "#...#.........# ", " #............# ", "  #...........# ", "  #..........#  ",
    "   #.........#  ", "    #........#  ", "     #......#   ", "     #......#   "};
const char* const kGrabbingArt[16] = {
    "                ", "                ", "                ", "    ## ## ##    ",
    "   #..#..#..##  ", "   #........#.# ", "    #.........# ", "   ##.........# ",
    "  #...........# ", "  #...........# ", "  #..........#  ", "   #.........#  ",
    "    #........#  ", "     #......#   ", "     #......#   ", "                "};

// Makes each cursor the first time it is wanted and keeps it until destruction. It also remembers
// which shape is showing, so that calling `apply` every frame reaches SDL only when the shape
// changes.
class CursorShapes {
public:
    // Slots that were never asked for are null. The object sits in the inner block of
    // `run_window`, so the cursors are freed before SDL_Quit.
    ~CursorShapes() {
        for (SDL_Cursor* c : cursors_) {
            if (c) SDL_FreeCursor(c);
        }
        if (grab_) SDL_FreeCursor(grab_);
        if (grabbing_) SDL_FreeCursor(grabbing_);
    }
    // The widgets' wish when they have one, else the toolkit's own shape.
    void apply(CursorShape wish, ImGuiMouseCursor toolkit) {
        switch (wish) {
            case CursorShape::Default: break;
            case CursorShape::Arrow: toolkit = ImGuiMouseCursor_Arrow; break;
            case CursorShape::PointingHand: toolkit = ImGuiMouseCursor_Hand; break;
            case CursorShape::Text: toolkit = ImGuiMouseCursor_TextInput; break;
            case CursorShape::Grab:
            case CursorShape::Grabbing: {
                // A reference to the slot, so that the cursor made below is stored for later
                // frames.
                SDL_Cursor*& own = wish == CursorShape::Grab ? grab_ : grabbing_;
                if (!own) own = cursor_from_art(wish == CursorShape::Grab ? kGrabArt : kGrabbingArt, 8, 8);
                if (own && own_ != wish) {
                    SDL_SetCursor(own);
                    SDL_ShowCursor(SDL_TRUE);
                    own_ = wish;
                    // -2 matches no toolkit cursor (none is -1), so the next toolkit shape is set
                    // even if it is the one that showed before the hand.
                    current_ = -2;
                }
                // If the drawn hand could not be made, control goes on to the system's pointing
                // hand instead.
                if (own) return;
                toolkit = ImGuiMouseCursor_Hand;
                break;
            }
        }
        // Forgetting the own shape here makes a later grab wish set its cursor again rather than
        // take it for the one already showing.
        own_ = CursorShape::Default;
        if (toolkit == current_) return;
        current_ = toolkit;
        // Hiding is recorded in `current_` too, so the next visible shape differs from it and
        // reaches the call that shows the cursor again.
        if (toolkit == ImGuiMouseCursor_None) {
            SDL_ShowCursor(SDL_FALSE);
            return;
        }
        SDL_SystemCursor sys = SDL_SYSTEM_CURSOR_ARROW;
        switch (toolkit) {
            case ImGuiMouseCursor_TextInput: sys = SDL_SYSTEM_CURSOR_IBEAM; break;
            case ImGuiMouseCursor_ResizeAll: sys = SDL_SYSTEM_CURSOR_SIZEALL; break;
            case ImGuiMouseCursor_ResizeNS: sys = SDL_SYSTEM_CURSOR_SIZENS; break;
            case ImGuiMouseCursor_ResizeEW: sys = SDL_SYSTEM_CURSOR_SIZEWE; break;
            case ImGuiMouseCursor_ResizeNESW: sys = SDL_SYSTEM_CURSOR_SIZENESW; break;
            case ImGuiMouseCursor_ResizeNWSE: sys = SDL_SYSTEM_CURSOR_SIZENWSE; break;
            case ImGuiMouseCursor_Hand: sys = SDL_SYSTEM_CURSOR_HAND; break;
            case ImGuiMouseCursor_NotAllowed: sys = SDL_SYSTEM_CURSOR_NO; break;
            // Toolkit shapes without a case keep the arrow chosen above.
            default: break;
        }
        // When the system has no such cursor the slot stays null, the previous shape remains on
        // show, and creation is tried again at the next change to this shape.
        if (!cursors_[sys]) cursors_[sys] = SDL_CreateSystemCursor(sys);
        if (cursors_[sys]) SDL_SetCursor(cursors_[sys]);
        SDL_ShowCursor(SDL_TRUE);
    }

private:
    SDL_Cursor* cursors_[SDL_NUM_SYSTEM_CURSORS] = {};
    SDL_Cursor* grab_ = nullptr;
    SDL_Cursor* grabbing_ = nullptr;
    CursorShape own_ = CursorShape::Default;
    int current_ = ImGuiMouseCursor_Arrow;
};

// A draw list of the loop's own, started as the toolkit starts its
// background list: the font texture bound, clipped to the window.
void start_own_list(ImDrawList& list) {
    // Draw commands take their texture and clip rectangle from the list's stacks, so both are
    // pushed after the reset and before anything is painted.
    list._ResetForNewFrame();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The clip rectangle is given by its corners, not by a size: a viewport at (0, 0) of 800 x 600
    // gives (0, 0) to (800, 600). The false means it is not intersected with an earlier clip.
    list.PushClipRect(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
                      false);
}

// The frame's lists with the backdrop's still part right after the backdrop.
ImDrawData with_backdrop_still(const ImDrawData& data, ImDrawList& still, std::vector<ImDrawList*>& lists) {
    // The reset leaves an empty command in the list. Dropping it makes a command count of zero
    // mean that nothing was painted, and the frame's data then passes through unchanged.
    still._PopUnusedDrawCmd();
    if (still.CmdBuffer.Size == 0) return data;
    lists.assign(data.CmdLists, data.CmdLists + data.CmdListsCount);
    // The toolkit leaves an empty background list out of its data, so the first list has to be
    // checked. With [background, a, b] the result is [background, still, a, b]; without a
    // background it is [still, a, b].
    const bool backdrop_first = !lists.empty() && lists[0] == ImGui::GetBackgroundDrawList();
    lists.insert(lists.begin() + (backdrop_first ? 1 : 0), &still);
    ImDrawData out = data;
    // The result points into `lists` and at `still`, so both must outlive its use and stay
    // unchanged until rendering is done.
    out.CmdLists = lists.data();
    out.CmdListsCount = int(lists.size());
    // The totals have to cover the added list as well: 900 vertices plus 100 still ones are
    // reported as 1000.
    out.TotalVtxCount += still.VtxBuffer.Size;
    out.TotalIdxCount += still.IdxBuffer.Size;
    return out;
}

}  // namespace

// Everything here runs on the calling thread, whose id is given to the repaint scheduler as the
// loop's. Each error return after SDL has started first takes down what exists by then.
Status run_window(const WindowOptions& options, const AppCreator& create) {
    FrameLog::instance();  // its clock starts with the window
    // The X11 window class; a value set by the user wins.
    if (!options.app_id.empty()) setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 0);
    SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
    // The click that brings the window to the front also reaches the widgets, instead of being
    // spent on the focus change.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return err(sdl_error("could not start the video system"));
    // Without a display that answers, SDL falls back to drivers that draw
    // where nobody sees: the program would run on with no window to show,
    // and no way for the user to close it.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    // A user who names a driver in SDL_VIDEODRIVER keeps it, even one that shows nothing.
    if ((driver == "offscreen" || driver == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
        const char* display = SDL_getenv("DISPLAY");
        SDL_Quit();
        // With DISPLAY set to :5 the message ends in (DISPLAY is ":5"); an unset and an empty
        // variable both read as not set.
        return err("no display to show the window on (DISPLAY is " +
                   (display && *display ? "\"" + std::string(display) + "\"" : std::string("not set")) + ")");
    }
    SDL_EventState(SDL_DROPFILE, options.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);
    // The desktop's drag messages: SDL reports drops only, not hovering.
    SDL_EventState(SDL_SYSWMEVENT, options.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);

    // These attributes shape the window's pixel format and the context, so they have to be set
    // before either is created.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    // An event number of the program's own, which the repaint scheduler's callback pushes to end a
    // sleeping wait.
    const Uint32 wake_event = SDL_RegisterEvents(1);
    // Created hidden, and shown by the loop after its first frame has been drawn. With high DPI
    // allowed the drawable may have more pixels than the window's size says, so the two are
    // measured separately throughout.
    SDL_Window* window = SDL_CreateWindow(
        options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width, options.height,
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        Status failed = err(sdl_error("could not create the window"));
        SDL_Quit();
        return failed;
    }
    SDL_SetWindowMinimumSize(window, options.min_width, options.min_height);
    if (!options.icon.empty()) {
        // The surface borrows the icon's pixels rather than copying them, with rows of width * 4
        // bytes: 128 for an icon 32 wide. SDL takes what it needs when the icon is set, so the
        // surface can be freed at once.
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(options.icon.pixels.data()), int(options.icon.width), int(options.icon.height),
            32, int(options.icon.width * 4), SDL_PIXELFORMAT_RGBA32);
        if (icon) {
            SDL_SetWindowIcon(window, icon);
            SDL_FreeSurface(icon);
        }
    }
    if (!options.app_id.empty()) set_x11_window_class(window, options.app_id.c_str());

    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        Status failed = err(sdl_error("could not create the OpenGL context"));
        SDL_DestroyWindow(window);
        SDL_Quit();
        return failed;
    }
    SDL_GL_MakeCurrent(window, gl);
    // A buffer swap waits for the display's refresh where the driver supports it.
    SDL_GL_SetSwapInterval(1);

    GlRenderer renderer;
    std::string gl_error;
    if (!renderer.init(&gl_error)) {
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(window);
        SDL_Quit();
        return err("could not prepare OpenGL: " + gl_error);
    }
    PartPresenter presenter;
    presenter.init();

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Kept because the font store puts its own atlas into `io.Fonts`; this one goes back before
    // the toolkit context is destroyed.
    ImFontAtlas* const context_atlas = io.Fonts;
    io.IniFilename = nullptr;  // nothing of the toolkit's memory is saved or restored
    io.LogFilename = nullptr;
    io.BackendPlatformName = "nimbrel-sdl2";
    io.BackendRendererName = "nimbrel-gl3-premultiplied";
    // The vertex offset flag lets one draw list hold more vertices than 16-bit indices reach. The
    // cursor flag says that the toolkit's wished shape is honoured, which `cursors.apply` does at
    // the end of each frame.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_HasMouseCursors;
    io.SetClipboardTextFn = set_clipboard;
    io.GetClipboardTextFn = get_clipboard;
    FrameInput::install_key_map(io);
    premultiply_style(ImGui::GetStyle());

    {
        // The block bounds everything that leans on the toolkit, the renderer or the window: the
        // closures below hold references to locals, and the loop's draw lists use the toolkit's
        // shared data.
        GuiContext ctx;
        // SDL_PushEvent may be called from any thread, so a request made elsewhere can wake the
        // loop. The closure copies the event number and depends on no local variable.
        ctx.repaint = std::make_shared<RepaintScheduler>([wake_event] {
            SDL_Event ev{};
            ev.type = wake_event;
            SDL_PushEvent(&ev);
        });
        ctx.repaint->set_loop_thread(std::this_thread::get_id());
        ctx.texture_uploader.create = [&renderer](int w, int h) {
            // A new texture starts fully transparent: 100 x 50 takes 20000 zero bytes. The cast
            // comes first so that the product is computed in size_t rather than int.
            std::vector<std::uint8_t> clear(std::size_t(w) * h * 4, 0);
            return renderer.create_texture(w, h, clear.data());
        };
        ctx.texture_uploader.update = [&renderer](std::uint32_t t, int x, int y, int w, int h, const std::uint8_t* p) {
            renderer.update_texture(t, x, y, w, h, p);
        };
        // A window 800 wide with a drawable 1600 wide gives 2 pixels per point. A zero size keeps
        // the last good value. It runs before `create` so the application starts with a measured
        // scale, and again each frame because the scale can change.
        auto measure_native = [&] {
            int ww = 0, wh = 0, fw = 0, fh = 0;
            SDL_GetWindowSize(window, &ww, &wh);
            SDL_GL_GetDrawableSize(window, &fw, &fh);
            if (ww > 0 && fw > 0) ctx.native_pixels_per_point = float(fw) / float(ww);
        };
        measure_native();

        // The drag loop took the button's release; SDL still holds the button
        // down until it sees one, and that release is the frame's business.
        bool swallow_release = false;
        // The window library's idea of the pointer stops where the drag took
        // it; the next button reports the stale place unless motion came first.
        bool pointer_stale = false;
        ctx.drag_files = [window, &swallow_release, &pointer_stale](const FileDrag& drag,
                                                                    const DragFinished& finished) {
            Status ran = run_xdnd_drag(window, drag, finished);
            // Makes `handle` drop the next left release, so that one button press does not end
            // twice. The pointer is marked stale even if the drag failed.
            if (return_primary_release(window)) swallow_release = true;
            pointer_stale = true;
            return ran;
        };
        // `foreign_drag` is the state according to the latest events, `foreign_drag_shown` the one
        // the last whole frame was given. A difference between them is what asks for a frame.
        bool foreign_drag = false;
        bool foreign_drag_shown = false;
        auto pointer_in_window = [window](int* x, int* y) {
            // Asks for the pointer in desktop coordinates, which do not depend on the window's
            // last motion event. A pointer at (500, 300) over a window at (420, 200) is at (80,
            // 100) inside it.
            int gx = 0, gy = 0, wx = 0, wy = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            SDL_GetWindowPosition(window, &wx, &wy);
            *x = gx - wx;
            *y = gy - wy;
        };
        auto at_pointer = [&pointer_in_window](int x, int y) {
            int px = 0, py = 0;
            pointer_in_window(&px, &py);
            return px == x && py == y;
        };

        AppInterface app = create(ctx);
        // Read after `create`, so a theme chosen there decides the decorations.
        if (ctx.dark_theme) request_dark_decorations(window);

        FrameInput frame_input;
        CursorShapes cursors;
        FrameLog& log = FrameLog::instance();
        // Collects translated input over several passes of the loop until a whole frame takes it.
        RawInput pending;
        ImDrawList backdrop_still(ImGui::GetDrawListSharedData());
        ImDrawList backdrop_alone(ImGui::GetDrawListSharedData());
        // Kept across frames because each frame's draw data points into it.
        std::vector<ImDrawList*> frame_lists;
        bool running = true;
        bool need_frame = true;
        bool need_backdrop = false;  // only the backdrop moved on
        // Starts true so the first frame is painted; later the window events that may cost the
        // window its pixels set it again.
        bool must_draw = true;  // the pixels on show are not the last frame's
        bool shown = false;
        // The back buffer holds the frame drawn last: it was shown by a copy,
        // not a swap, so a moving backdrop needs composing only where it moved.
        bool back_shows_last = false;
        std::uint64_t frame_index = 0;
        const Clock::time_point start = Clock::now();
        // An hour in the past, so the frame rate limit does not delay the first frame.
        Clock::time_point last_frame = start - std::chrono::hours(1);
        // 60 frames a second give about 16.7 ms. Rates below 1, zero included, count as 1, which
        // keeps the division sound and the interval at a second or less.
        const auto min_interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(1.0, options.max_fps)));

        // The order of the branches matters: a release to be swallowed is tested before the stale
        // pointer branch, which would otherwise pass it on as input.
        auto handle = [&](SDL_Event& ev) {
            if (ev.type == SDL_QUIT) {
                running = false;
            } else if (ev.type == SDL_SYSWMEVENT) {
                switch (classify_foreign_drag(ev.syswm.msg)) {
                    case ForeignDrag::Nothing: break;
                    case ForeignDrag::Hovering: foreign_drag = true; break;
                    case ForeignDrag::Left:
                    case ForeignDrag::Dropped: foreign_drag = false; break;
                }
                // Repeated hover messages ask for no further frames once a frame has shown the
                // state.
                if (foreign_drag != foreign_drag_shown) need_frame = true;
            } else if (ev.type == SDL_MOUSEBUTTONUP && swallow_release && ev.button.button == SDL_BUTTON_LEFT) {
                swallow_release = false;
            } else if (pointer_stale && (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP)) {
                // Stale until the window library itself reports the pointer where it is.
                SDL_Event moved{};
                // Puts a motion to the real place ahead of the button and corrects the button's
                // own coordinates, so the click lands under the pointer and not where the drag
                // began.
                moved.type = SDL_MOUSEMOTION;
                moved.motion.windowID = ev.button.windowID;
                pointer_in_window(&moved.motion.x, &moved.motion.y);
                ev.button.x = moved.motion.x;
                ev.button.y = moved.motion.y;
                // The translator gets the inverse of the zoom as its factor: 0.5 at a zoom of 2.
                translate_sdl_event(moved, 1.0f / ctx.zoom, pending);
                translate_sdl_event(ev, 1.0f / ctx.zoom, pending);
                need_frame = true;
            } else if (ev.type == wake_event) {
                // Only interrupts the wait; the scheduler holds the deadline.
            } else if (ev.type == SDL_WINDOWEVENT) {
                switch (ev.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: running = false; break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: ctx.focused = true; need_frame = true; break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: ctx.focused = false; need_frame = true; break;
                    case SDL_WINDOWEVENT_LEAVE: translate_sdl_event(ev, 1.0f / ctx.zoom, pending); need_frame = true; break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_RESIZED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_RESTORED:
                    // The size or the pixels on show may have changed, so the next frame is drawn
                    // even if its contents repeat the last one.
                    case SDL_WINDOWEVENT_MAXIMIZED: need_frame = must_draw = true; break;
                    default: break;
                }
            } else if (translate_sdl_event(ev, 1.0f / ctx.zoom, pending)) {
                // The pointer is ours again: whatever dragged over us is gone.
                if (ev.type == SDL_MOUSEMOTION || ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP)
                    foreign_drag = false;
                // One motion event is not proof, as it may have been queued earlier. The mark goes
                // only when the event's place equals the pointer's current one.
                if (ev.type == SDL_MOUSEMOTION && pointer_stale) pointer_stale = !at_pointer(ev.motion.x, ev.motion.y);
                need_frame = true;
            }
        };

        // A frame that only the backdrop asked for: the backdrop alone is
        // painted and composed under the rest of the window as it stands.
        // False when the rest is not kept as a layer; the frame is then
        // built whole.
        auto draw_backdrop_alone = [&](Clock::time_point now) {
            int fw = 0, fh = 0;
            SDL_GL_GetDrawableSize(window, &fw, &fh);
            // The index advances only after success; when this returns false, the whole frame that
            // follows takes the same number.
            ctx.frame = frame_index;
            ctx.time = std::chrono::duration<double>(now - start).count();
            // Cleared before painting, so a layer scale left by an earlier frame cannot carry
            // over; the renderer gets the value as it stands after the call below.
            ctx.backdrop_layer_scale = 0.0f;
            start_own_list(backdrop_alone);
            app.backdrop(ctx, backdrop_alone);
            backdrop_alone._PopUnusedDrawCmd();
            ImDrawList* lists[1] = {&backdrop_alone};
            ImDrawData data;
            data.Valid = true;
            data.CmdLists = lists;
            data.CmdListsCount = backdrop_alone.CmdBuffer.Size > 0 ? 1 : 0;
            data.TotalVtxCount = backdrop_alone.VtxBuffer.Size;
            data.TotalIdxCount = backdrop_alone.IdxBuffer.Size;
            data.DisplayPos = ImGui::GetMainViewport()->Pos;
            // No toolkit frame is started here, so size and scale are those of the last whole
            // frame. A reported size change sets `must_draw`, which keeps the loop off this path.
            data.DisplaySize = io.DisplaySize;
            data.FramebufferScale = io.DisplayFramebufferScale;
            const GlRenderer::BackdropFrame drawn = renderer.render_backdrop(
                data, fw, fh, app.clear_color.data(), ctx.backdrop_layer_scale, back_shows_last);
            if (!drawn.drawn) return false;
            ++frame_index;
            if (presenter.available()) {
                presenter.show(drawn.changed, fh);
            } else {
                SDL_GL_SwapWindow(window);
            }
            // A swap leaves the back buffer's contents undefined, so only a copy lets the next
            // frame build on them.
            back_shows_last = presenter.available();
            if (log.enabled()) {
                double area = 0.0;
                // One changed part of 100 x 50 in a 1000 x 500 window logs as 1.0 % composed.
                for (const PixelRect& r : drawn.changed) area += double(r.width) * double(r.height);
                char line[128];
                std::snprintf(line, sizeof line, "drawn in %.2f ms at %.1f ms, layered, backdrop alone, %.1f %% composed",
                              std::chrono::duration<double, std::milli>(Clock::now() - now).count(), ctx.time * 1000.0,
                              100.0 * area / (double(fw) * double(fh)));
                log.frame_line(ctx.frame, line);
            }
            return true;
        };

        while (running) {
            Clock::time_point now = Clock::now();
            // A whole frame includes the backdrop, so the backdrop's own deadline is looked at
            // only when no whole frame is owed.
            if (!need_frame && ctx.repaint->take_due(now)) need_frame = true;
            if (!need_frame && !need_backdrop && ctx.repaint->take_backdrop_due(now)) need_backdrop = true;
            std::optional<Clock::duration> wait;  // none: wait for the next event however long
            if (need_frame || need_backdrop) {
                // A frame that is owed still keeps its distance from the last one: at 60 a second,
                // with 10 ms gone, the loop waits about 6.7 ms more and gathers input meanwhile.
                wait = last_frame + min_interval > now ? (last_frame + min_interval - now) : Clock::duration::zero();
            } else if (auto deadline = ctx.repaint->deadline()) {
                wait = *deadline > now ? *deadline - now : Clock::duration::zero();
            }
            SDL_Event ev;
            if (!wait || *wait > Clock::duration::zero()) {
                int got = 0;
                if (!wait) {
                    got = SDL_WaitEvent(&ev);
                } else {
                    // Rounded up and at least 1: a remainder of 0.3 ms waits 1 ms, where rounding
                    // down would wait 0 and spin until the time came.
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
                    got = SDL_WaitEventTimeout(&ev, int(std::max<long long>(1, ms)));
                }
                // Zero means the time ran out or the wait failed, and `ev` then holds no event.
                if (got) handle(ev);
                while (SDL_PollEvent(&ev)) handle(ev);
                // Starts over with a fresh clock, since the events just handled may have set
                // flags, moved deadlines or ended the loop.
                continue;
            }
            while (SDL_PollEvent(&ev)) handle(ev);
            if (!running) break;
            // Tested after the queue is drained: input that has just arrived turns this into a
            // whole frame.
            if (need_backdrop && !need_frame && !must_draw && app.backdrop) {
                // Cleared before the attempt; if the backdrop cannot be drawn alone, control falls
                // through and this same pass builds the whole frame.
                need_backdrop = false;
                if (draw_backdrop_alone(now)) {
                    last_frame = now;
                    continue;
                }
            }

            // ---- one frame ----
            need_frame = need_backdrop = false;
            // The time from the top of the pass, so intervals run from start to start and do not
            // grow by the time spent drawing.
            last_frame = now;
            ctx.frame = frame_index++;
            ctx.time = std::chrono::duration<double>(now - start).count();
            const float zoom_at_start = ctx.zoom;
            measure_native();

            // Takes all input gathered so far. `pending` is then set to a fresh value, since a
            // moved-from object's contents are not to be relied on.
            RawInput raw = std::move(pending);
            pending = RawInput{};
            if (app.raw_input_hook) app.raw_input_hook(ctx, raw);
            ctx.events = frame_input.apply(std::move(raw.events), io, held_modifiers());
            ctx.hovered_files = std::move(raw.hovered_files);
            ctx.dropped_files = std::move(raw.dropped_files);
            // Compared before the next line brings the shown state level; the other way round it
            // would always be false.
            ctx.foreign_drag_changed = foreign_drag != foreign_drag_shown;
            ctx.foreign_drag_hovering = foreign_drag_shown = foreign_drag;
            ctx.pointer.update(ctx.events, ctx.time);
            ctx.interaction.begin_frame(ctx.pointer, ctx.events, ctx.time);
            ctx.maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
            // The requests are cleared before each update, so those acted on after drawing were
            // made in this frame.
            ctx.move_requested = false;
            ctx.maximize_requested.reset();
            ctx.latest_pointer.reset();
            for (const auto& e : ctx.events) {
                // Later events overwrite earlier ones: a move to (10, 10) followed by a button at
                // (12, 11) leaves (12, 11). Without such events the value stays empty.
                if (e.kind == InputEvent::Kind::PointerMoved || e.kind == InputEvent::Kind::PointerButton)
                    ctx.latest_pointer = std::make_pair(e.x, e.y);
            }
            if (log.enabled()) {
                for (const auto& e : ctx.events) log.frame_line(ctx.frame, "input " + describe_event(e));
                for (const auto& f : ctx.hovered_files) log.frame_line(ctx.frame, "hovered " + f.path);
                for (const auto& f : ctx.dropped_files) log.frame_line(ctx.frame, "dropped " + describe_dropped_file(f));
            }

            // Taken once, so fonts and display size agree for the whole frame; a zoom changed
            // during the update takes effect in the next.
            const float ppp = ctx.pixels_per_point();
            // The callback holds its own share of the scheduler, which keeps it alive for a font
            // build that finishes late.
            const FontRefresh fonts = ctx.fonts.refresh(io.Fonts, ppp, [repaint = ctx.repaint] { repaint->request_now(); });
            if (fonts.swapped) {
                // Text is placed by the new atlas from here on, so its texture must be in place
                // before this frame is rendered.
                renderer.upload_font_atlas(*io.Fonts);
                if (log.enabled()) {
                    log.frame_line(ctx.frame, ctx.fonts.describe());
                    if (fonts.build_ms > 0.0) {
                        char line[96];
                        std::snprintf(line, sizeof line, "fonts built beside the frames in %.1f ms, processor %.1f ms",
                                      fonts.build_ms, fonts.build_cpu_ms);
                        log.frame_line(ctx.frame, line);
                    }
                }
            }
            if (fonts.started && log.enabled())
                log.frame_line(ctx.frame, "fonts building extra=" + std::to_string(ctx.fonts.extra_characters()));
            // Until an atlas for a new zoom is in, the one on show is scaled to it.
            io.FontGlobalScale = 1.0f / ctx.fonts.built_pixels_per_point();
            io.FontDefault = ctx.fonts.font(FontFamily::Proportional, 14.0f);

            int ww = 0, wh = 0, fw = 0, fh = 0;
            SDL_GetWindowSize(window, &ww, &wh);
            SDL_GL_GetDrawableSize(window, &fw, &fh);
            // A drawable 1600 wide at 2 pixels per point is 800 points to the toolkit, and the
            // framebuffer scale leads back to pixels.
            io.DisplaySize = ImVec2(float(fw) / ppp, float(fh) / ppp);
            io.DisplayFramebufferScale = ImVec2(ppp, ppp);
            static double previous_time = -1.0;
            // The first frame has no predecessor and counts as a sixtieth of a second. The floor
            // keeps the step above zero, as the toolkit requires. Backdrop-only frames leave
            // `previous_time` alone, so the next step spans them.
            io.DeltaTime = previous_time < 0.0 ? 1.0f / 60.0f : float(std::max(1e-5, ctx.time - previous_time));
            previous_time = ctx.time;

            ImGui::NewFrame();
            ctx.backdrop_layer_scale = 0.0f;
            // Comes after NewFrame, which brings the main viewport to the display size set above;
            // the list's clip is taken from that viewport.
            start_own_list(backdrop_still);
            ctx.backdrop_still = &backdrop_still;
            if (app.update) app.update(ctx);
            // Glyphs placed while the frame was drawn go up before it is rendered.
            if (const AtlasPatch glyphs = ctx.fonts.finish_frame(); !glyphs.empty()) {
                // Uploads only the rectangle that gained glyphs.
                renderer.update_font_atlas(*io.Fonts, glyphs.x, glyphs.y, glyphs.width, glyphs.height);
                if (log.enabled()) log.frame_line(ctx.frame, "glyphs placed, " + ctx.fonts.describe());
            }
            // The list is open to painting only during the update.
            ctx.backdrop_still = nullptr;
            ctx.interaction.end_frame();
            ImGui::Render();
            const ImDrawData draw_data = with_backdrop_still(*ImGui::GetDrawData(), backdrop_still, frame_lists);
            GlRenderer::FrameOptions drawing;
            // The backdrop is a layer of its own only when it is the first list.
            if (draw_data.CmdListsCount > 0 && draw_data.CmdLists[0] == ImGui::GetBackgroundDrawList())
                drawing.backdrop_scale = ctx.backdrop_layer_scale;
            // A screenshot reads the pixels back, so the frame is drawn even when it would repeat
            // the last.
            drawing.must_draw = must_draw || !ctx.screenshot_requests.empty();
            drawing.back_shows_last = back_shows_last;
            const bool drawn = renderer.render(draw_data, fw, fh, app.clear_color.data(), drawing);
            must_draw = false;
            if (!ctx.screenshot_requests.empty()) {
                // Read before the frame is shown, because a swap would leave the back buffer
                // undefined.
                const RgbaImage image = renderer.read_back(fw, fh);
                // Moved out first, so a callback that asks for another screenshot adds to a new
                // list and does not disturb the one being walked.
                auto requests = std::move(ctx.screenshot_requests);
                ctx.screenshot_requests.clear();
                for (auto& callback : requests) callback(image);
            }
            // A frame that repeats the one on show leaves it standing. One
            // shown by a copy leaves the back buffer as it is, so the next
            // frame may draw only what moved in it, and show only that.
            double drawn_share = 0.0;
            if (drawn) {
                for (const PixelRect& r : renderer.drawn_parts()) drawn_share += double(r.width) * double(r.height);
                // The sum becomes a share of the window: 5000 of 500000 pixels is 0.01. The lower
                // bound of 1 avoids dividing by zero for an empty drawable.
                drawn_share /= std::max(1.0, double(fw) * double(fh));
                if (presenter.available()) {
                    presenter.show(renderer.drawn_parts(), fh);
                } else {
                    SDL_GL_SwapWindow(window);
                }
                // Changed only when something was drawn; an unchanged frame leaves the back
                // buffer, and so this flag, as they were.
                back_shows_last = presenter.available();
            }
            if (log.enabled()) {
                char line[128];
                char parts[48] = "";
                if (drawn && drawn_share < 1.0) std::snprintf(parts, sizeof parts, ", in parts, %.2f %% drawn", 100.0 * drawn_share);
                std::snprintf(line, sizeof line, "drawn in %.2f ms at %.1f ms%s%s%s",
                              std::chrono::duration<double, std::milli>(Clock::now() - now).count(), ctx.time * 1000.0,
                              drawn ? "" : ", unchanged", drawing.backdrop_scale > 0.0f ? ", layered" : "", parts);
                log.frame_line(ctx.frame, line);
            }
            if (!shown) {
                // Shown only once it has something painted in it.
                SDL_ShowWindow(window);
                // SDL reports the showing as an event, which `handle` answers with another frame
                // that must be drawn.
                shown = true;
            }
            // The frame that asked to close has been drawn and shown by now; the loop ends at its
            // next test.
            if (ctx.close_requested) running = false;
            if (ctx.move_requested) {
                const WindowMove move = start_x11_window_move(window);
                if (log.enabled()) {
                    log.frame_line(ctx.frame, move == WindowMove::Started       ? "window move"
                                              : move == WindowMove::Unsupported ? "window move unsupported"
                                                                                : "window move too late: the button is up");
                }
            }
            if (ctx.maximize_requested) {
                // The request holds true for maximise and false for restore; empty means the frame
                // asked for neither.
                if (*ctx.maximize_requested) SDL_MaximizeWindow(window);
                else SDL_RestoreWindow(window);
                if (log.enabled()) log.frame_line(ctx.frame, *ctx.maximize_requested ? "window maximise" : "window restore");
            }

            // Input often settles a frame later (a widget's state shows after
            // the click that changed it), and input that waits needs its frame.
            if (frame_input.has_waiting() || !ctx.events.empty() || !ctx.dropped_files.empty() ||
                ctx.zoom != zoom_at_start ||
                (!ctx.fonts.building() && ctx.fonts.needs_rebuild(ctx.pixels_per_point())))
                ctx.repaint->request_now();
            // Half a second is a lower rate than the input's immediate repaint, so an idle text
            // field costs about two frames a second.
            if (io.WantTextInput) ctx.repaint->request_after(0.5);  // the text cursor blinks
            // Last in the frame, once the widgets and the toolkit have both settled on their
            // wishes.
            cursors.apply(ctx.interaction.cursor(), ImGui::GetMouseCursor());
        }
        // The application's closing hook runs while its context, the toolkit and the window all
        // still exist.
        if (app.on_exit) app.on_exit();
        ctx.icons.reset();
    }
    // The store's atlas went with it; the toolkit frees only its own.
    io.Fonts = context_atlas;

    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return {};
}

}  // namespace nb::gui
