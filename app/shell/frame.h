#pragma once
// The App's frame: one call per frame on the interface thread, in a fixed
// order of bookkeeping (clocks, replies, settings save, fonts and zoom,
// styles, start scene), drawing, and the automation at the end.
#include <string>

#include "app/model/app.h"
#include "app/shell/snapshot.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

// Clears to RGBA (8, 8, 8, 180) / 255 before the frame is drawn.
inline constexpr float kClearColor[4] = {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f};

// The animation clock advances by the frame step clamped to
// 0..1/30 s; a change of the view key is a view change; a card entrance
// waiting more than 0.4 s restarts.
void advance_frame_clock(App& app, double now);

// "All:" or "All:Foley": the view's debug text, a colon, the category filter.
std::string format_view_key(const App& app);

// Installs the typeface when the setting differs from the installed
// one, and sets the zoom to the theme's text size / 14 when it drifted more
// than 0.001.
void apply_font_and_zoom(App& app, gui::GuiContext& ctx);

// Drops highlight entries 1.9 s old or older.
void prune_recently_added(App& app);

// Keeps the latest pointer position for a drag out of the window.
void track_drag_pointer(App& app, const gui::GuiContext& ctx);

// The toolkit's own widgets in the theme's colours and measures.
void restyle_widgets(const App& app);

// The whole frame.
void update_app_frame(App& app, gui::GuiContext& ctx, const SceneActions& scenes);

// A frame in which only the scene moved on: its clock, and the moving part
// of the backdrop painted into `painter`.
void update_backdrop_alone(App& app, gui::GuiContext& ctx, ImDrawList& painter);

}  // namespace nb
