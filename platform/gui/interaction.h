#pragma once
// What the widgets make of the frame's input, kept apart from any painting:
// which item the pointer is over (the one painted last wins), which item a
// press belongs to, click versus drag (a release after a drag is never a
// click), secondary and double clicks, the keyboard focus with Tab and its
// activation by Enter or Space, when a tooltip is due, the pointer shape the
// frame asks for, and the open floating layers (popups and menus) with their
// closing on a press outside them. Plain state, no toolkit header: a test
// feeds it events and item rectangles and reads the responses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gui/pointer.h"
#include "platform/gui/raw_input.h"

namespace nb::gui {

using WidgetId = std::uint64_t;

// Ids made from names, and an id's children ("popup", "h", the index of a segment).
WidgetId widget_id(std::string_view name);
WidgetId widget_id(WidgetId parent, std::string_view sub);
WidgetId widget_id(WidgetId parent, std::int64_t index);

// A rectangle in points.
struct Area {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;
    bool contains(float x, float y) const { return x >= min_x && x < max_x && y >= min_y && y < max_y; }
    Area intersect(const Area& o) const;
    bool operator==(const Area&) const = default;
};

enum class Sense : std::uint8_t { Hover, Click, Drag, ClickAndDrag };

inline constexpr double kDoubleClickTime = 0.3;    // seconds between the two clicks' releases
inline constexpr float kDoubleClickDistance = 6.0f;  // points between them
inline constexpr double kTooltipDelay = 0.5;       // seconds the pointer rests before a tooltip shows

enum class CursorShape : std::uint8_t { Default, Arrow, PointingHand, Grab, Grabbing, Text };

// What happened to one item this frame.
struct Response {
    WidgetId id = 0;
    Area rect;
    bool contains_pointer = false;  // the pointer is over the item, whatever lies above it
    bool hovered = false;           // ... and no interactive item painted later covers it
    bool pressed = false;           // the primary button went down on it this frame
    bool held = false;              // the primary button is down and its press belongs to the item
    bool clicked = false;           // primary press and release on it without a drag
    bool secondary_clicked = false;
    bool double_clicked = false;    // the second of two primary clicks close in time and place
    bool activated = false;         // keyboard activation: Enter or Space while it has the focus
    bool drag_started = false;
    bool dragged = false;           // being dragged this frame
    bool drag_stopped = false;
    bool has_focus = false;
    // The pointer while it is known (the interaction position of a click or drag).
    bool has_pointer = false;
    float pointer_x = 0.0f;
    float pointer_y = 0.0f;

    // What callers act on: a click by the pointer or by the keyboard.
    bool clicked_or_activated() const { return clicked || activated; }
    // Removes every click and activation (disabled and busy widgets).
    void drop_clicks() { clicked = secondary_clicked = double_clicked = activated = false; }
};

struct Tooltip {
    std::string text;
    float x = 0.0f;  // the pointer when it was shown
    float y = 0.0f;
};

class Interaction {
public:
    // Takes the frame's input (after `tracker` has been updated with it).
    void begin_frame(const PointerTracker& tracker, const std::vector<InputEvent>& events, double now);

    // Registers an item: its rectangle, the clip rectangle it is painted in,
    // what it senses, its layer (the window or popup it is painted in) and
    // whether that layer is the one under the pointer. Within a layer the
    // item registered last lies on top. Items that sense clicks are reached
    // by Tab in the order they are registered.
    Response interact(WidgetId id, Area rect, Area clip, Sense sense, bool layer_hovered = true,
                      std::uint64_t layer = 0);

    // Ends the frame: moves the focus for Tab and Shift+Tab, forgets popups
    // that were not drawn, keeps this frame's items for the next frame's hovering.
    void end_frame();

    // ---- Keyboard focus ----
    WidgetId focus() const { return focus_; }
    bool has_focus(WidgetId id) const { return id != 0 && focus() == id; }
    // The focus as the frame's input found it: what was typed this frame was
    // meant for it, whatever takes the focus later in the frame.
    bool had_focus_at_start(WidgetId id) const { return id != 0 && focus_at_start_ == id; }
    void request_focus(WidgetId id) { focus_ = id; }
    // For an item first drawn next frame (in a panel that opens): the focus
    // moves to it as that frame begins.
    void request_focus_next_frame(WidgetId id) { next_focus_ = id; }
    void surrender_focus(WidgetId id) {
        if (focus_ == id) focus_ = 0;
    }
    bool key_pressed(Key key) const;

    // ---- Tooltips ----
    // Asks for `text` while `response` is hovered. Gives the seconds until it
    // is due (0 when it shows this frame), or none when the item is not hovered.
    std::optional<double> want_tooltip(const Response& response, std::string_view text);
    const std::optional<Tooltip>& tooltip() const { return tooltip_; }

    // ---- Pointer shape: the last wish of the frame wins ----
    void set_cursor(CursorShape shape) { cursor_ = shape; }
    CursorShape cursor() const { return cursor_; }

    // ---- Floating layers ----
    bool popup_open(WidgetId id) const { return popups_.count(id) != 0; }
    // Opens a popup attached to `anchor` (the control that opened it; presses
    // on it do not count as outside).
    void open_popup(WidgetId id, Area anchor);
    void close_popup(WidgetId id) { popups_.erase(id); }
    void toggle_popup(WidgetId id, Area anchor);
    void close_all_popups() { popups_.clear(); }
    // Called once a frame while the popup is drawn, with its frame's rectangle.
    // Closes it (and gives false) on a press of any button outside it, its
    // anchor and every other open popup, or on Escape for the popup opened last.
    bool keep_popup(WidgetId id, Area frame);
    std::size_t open_popup_count() const { return popups_.size(); }

    double now() const { return now_; }

private:
    struct Item {
        WidgetId id = 0;
        Area area;  // the rect within its clip
        bool interactive = false;
        std::uint64_t layer = 0;
    };
    struct Popup {
        Area anchor;
        Area frame;
        bool has_frame = false;
        bool drawn = false;
        std::uint64_t order = 0;
        int undrawn_frames = 0;
    };

    const PointerTracker* tracker_ = nullptr;
    double now_ = 0.0;
    bool has_pointer_ = false;
    float px_ = 0.0f, py_ = 0.0f;
    std::vector<Key> keys_pressed_;
    bool tab_ = false, shift_tab_ = false;

    std::vector<Item> items_, prev_items_;
    std::unordered_map<WidgetId, std::size_t> prev_index_;
    // Per layer, the last interactive item of the previous frame under the pointer.
    std::unordered_map<std::uint64_t, std::size_t> top_prev_;

    WidgetId active_ = 0;  // owner of the primary press
    bool active_dragged_ = false;
    WidgetId secondary_active_ = 0;
    WidgetId last_click_id_ = 0;
    double last_click_time_ = -1e9;
    float last_click_x_ = 0.0f, last_click_y_ = 0.0f;

    WidgetId focus_ = 0;
    WidgetId focus_at_start_ = 0;
    WidgetId next_focus_ = 0;
    std::vector<WidgetId> focus_order_;

    double rest_since_ = 0.0;
    WidgetId tooltip_id_ = 0;
    double tooltip_hover_since_ = 0.0;
    bool tooltip_seen_this_frame_ = false;
    std::optional<Tooltip> tooltip_;

    CursorShape cursor_ = CursorShape::Default;

    std::unordered_map<WidgetId, Popup> popups_;
    std::uint64_t popup_counter_ = 0;
    WidgetId escape_popup_ = 0;  // the popup Escape closes this frame
    std::vector<std::pair<float, float>> presses_;  // where buttons went down this frame
};

}  // namespace nb::gui
