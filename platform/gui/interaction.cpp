/*
 * Works out, frame by frame, what pointer and keyboard input means for each item. begin_frame()
 * reads the input and finds the top item under the pointer, interact() then answers for one item
 * at a time, and end_frame() moves the focus, drops stale popups and keeps the item list. Because
 * items register while they are painted, covering is judged from the previous frame's list. The
 * owner of a press is held in active_ from the press until the end of the frame in which the
 * button is up, so a release can still be matched to it.
 */
#include "platform/gui/interaction.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace nb::gui {

namespace {

// One FNV-1a step: the byte goes in before the multiplication, so the order of the bytes changes
// the result.
WidgetId mix(WidgetId h, unsigned char c) {
    h ^= c;
    return h * 1099511628211ull;
}

bool senses_click(Sense s) { return s == Sense::Click || s == Sense::ClickAndDrag; }
bool senses_drag(Sense s) { return s == Sense::Drag || s == Sense::ClickAndDrag; }

}  // namespace

WidgetId widget_id(std::string_view name) {
    WidgetId h = 1469598103934665603ull;
    for (unsigned char c : name) h = mix(h, c);
    return h;
}

WidgetId widget_id(WidgetId parent, std::string_view sub) {
    WidgetId h = 1469598103934665603ull ^ (parent * 0x9E3779B97F4A7C15ull);
    // The mark sets named children apart from numbered ones, which mix in '#' at this place.
    h = mix(h, '/');
    for (unsigned char c : sub) h = mix(h, c);
    return h;
}

WidgetId widget_id(WidgetId parent, std::int64_t index) {
    WidgetId h = 1469598103934665603ull ^ (parent * 0x9E3779B97F4A7C15ull);
    h = mix(h, '#');
    auto u = static_cast<std::uint64_t>(index);
    // All eight bytes go in, lowest first, so the id does not depend on the machine's byte order
    // and negative indices work as well.
    for (int i = 0; i < 8; ++i) h = mix(h, static_cast<unsigned char>(u >> (8 * i)));
    return h;
}

Area Area::intersect(const Area& o) const {
    // Areas that do not overlap give a minimum at or above the maximum, and contains() is then
    // false for every point.
    return Area{std::max(min_x, o.min_x), std::max(min_y, o.min_y), std::min(max_x, o.max_x), std::min(max_y, o.max_y)};
}

void Interaction::begin_frame(const PointerTracker& tracker, const std::vector<InputEvent>& events, double now) {
    tracker_ = &tracker;
    now_ = now;
    has_pointer_ = tracker.has_position();
    px_ = tracker.x();
    py_ = tracker.y();
    keys_pressed_.clear();
    tab_ = shift_tab_ = false;
    presses_.clear();
    tooltip_.reset();
    tooltip_seen_this_frame_ = false;
    cursor_ = CursorShape::Default;
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::Kind::PointerMoved || e.kind == InputEvent::Kind::PointerButton) rest_since_ = now;
        if (e.kind == InputEvent::Kind::PointerButton && e.pressed) presses_.emplace_back(e.x, e.y);
        if (e.kind == InputEvent::Kind::Key && e.pressed) {
            keys_pressed_.push_back(e.key);
            if (e.key == Key::Tab && !e.modifiers.ctrl && !e.modifiers.command && !e.modifiers.alt) {
                (e.modifiers.shift ? shift_tab_ : tab_) = true;
            }
        }
    }
    // Applied before the presses are looked at, so a press in the same frame still takes this
    // focus away.
    if (next_focus_ != 0) focus_ = std::exchange(next_focus_, 0);
    // A press anywhere takes the keyboard focus away; Tab brings it back.
    if (!presses_.empty()) focus_ = 0;
    if (key_pressed(Key::Escape)) focus_ = 0;
    // Taken after a press or Escape has cleared the focus, and before any widget can request it.
    focus_at_start_ = focus_;

    const ButtonTrack& primary = tracker.button(PointerButton::Primary);
    // A new press belongs to nobody until an item claims it in interact(); one on empty space
    // stays without an owner.
    if (primary.pressed) {
        active_ = 0;
        active_dragged_ = false;
    }
    if (tracker.button(PointerButton::Secondary).pressed) secondary_active_ = 0;

    // The item on top under the pointer is the last interactive one painted there.
    top_prev_.clear();
    if (has_pointer_) {
        for (std::size_t i = 0; i < prev_items_.size(); ++i) {
            // Later items overwrite earlier ones, which leaves the highest index for each layer.
            if (prev_items_[i].interactive && prev_items_[i].area.contains(px_, py_)) top_prev_[prev_items_[i].layer] = i;
        }
    }
    items_.clear();
    focus_order_.clear();
    escape_popup_ = 0;
    std::uint64_t newest = 0;
    // Finds the popup opened last. It is settled once for the frame, so one press of Escape closes
    // one popup and not the whole stack.
    for (auto& [id, p] : popups_) {
        p.drawn = false;
        if (p.order > newest) {
            newest = p.order;
            escape_popup_ = id;
        }
    }
    if (!key_pressed(Key::Escape)) escape_popup_ = 0;
}

bool Interaction::key_pressed(Key key) const {
    return std::find(keys_pressed_.begin(), keys_pressed_.end(), key) != keys_pressed_.end();
}

Response Interaction::interact(WidgetId id, Area rect, Area clip, Sense sense, bool layer_hovered,
                              std::uint64_t layer) {
    Response r;
    r.id = id;
    r.rect = rect;
    // The part cut off by the clip takes no pointer input.
    const Area visible = rect.intersect(clip);
    const bool interactive = sense != Sense::Hover;
    items_.push_back(Item{id, visible, interactive, layer});
    if (senses_click(sense)) focus_order_.push_back(id);

    r.has_pointer = has_pointer_;
    r.pointer_x = px_;
    r.pointer_y = py_;
    r.contains_pointer = has_pointer_ && layer_hovered && visible.contains(px_, py_);
    bool covered = false;
    if (interactive) {
        auto top = top_prev_.find(layer);
        auto it = prev_index_.find(id);
        // Both indices refer to the previous frame: an item at 3 is covered when the top one is at
        // 5. An item that was not there last frame has no index and counts as uncovered.
        covered = top != top_prev_.end() && it != prev_index_.end() && top->second > it->second;
    }
    const ButtonTrack* primary = tracker_ ? &tracker_->button(PointerButton::Primary) : nullptr;
    // While one item owns the held button, the others do not light up as the pointer passes over
    // them.
    const bool someone_else_holds = primary && primary->down && active_ != 0 && active_ != id;
    r.hovered = r.contains_pointer && !covered && !someone_else_holds;
    if (!interactive || !tracker_) {
        r.has_focus = has_focus(id);
        return r;
    }

    if (primary->pressed && r.hovered) {
        // Painted later means on top: a later item under the pointer takes the press over.
        active_ = id;
        active_dragged_ = false;
        r.pressed = true;
    }
    if (active_ == id) {
        r.held = primary->down;
        if (senses_drag(sense)) {
            // The second condition catches a drag whose starting frame the item missed, for
            // example because it was not drawn then. active_dragged_ makes sure the start is
            // reported once for each press.
            if (primary->drag_started || (primary->down && !primary->could_be_click && !active_dragged_)) {
                r.drag_started = !active_dragged_;
                active_dragged_ = true;
            }
            r.dragged = primary->down && active_dragged_;
            if (primary->released && active_dragged_) r.drag_stopped = true;
        }
        // The release has to happen over the item too; moving off before letting go cancels the
        // click.
        if (primary->released && primary->clicked && senses_click(sense) && r.contains_pointer) {
            r.clicked = true;
            const float dx = px_ - last_click_x_, dy = py_ - last_click_y_;
            // Releases at 1.00 s and 1.25 s, 4 points apart, make a double click. At 1.35 s the
            // second one becomes the first of a new pair.
            if (last_click_id_ == id && now_ - last_click_time_ <= kDoubleClickTime &&
                std::hypot(dx, dy) <= kDoubleClickDistance) {
                r.double_clicked = true;
                last_click_id_ = 0;  // a third click starts a new pair
            } else {
                last_click_id_ = id;
                last_click_time_ = now_;
                last_click_x_ = px_;
                last_click_y_ = py_;
            }
        }
    }
    const ButtonTrack& secondary = tracker_->button(PointerButton::Secondary);
    if (senses_click(sense)) {
        // The secondary button has its own owner, so it does not disturb a primary press in
        // progress.
        if (secondary.pressed && r.hovered) secondary_active_ = id;
        if (secondary_active_ == id && secondary.released && secondary.clicked && r.contains_pointer)
            r.secondary_clicked = true;
        r.has_focus = has_focus(id);
        r.activated = r.has_focus && (key_pressed(Key::Enter) || key_pressed(Key::Space));
    }
    return r;
}

void Interaction::end_frame() {
    if (tracker_) {
        const ButtonTrack& primary = tracker_->button(PointerButton::Primary);
        // Ownership is dropped only now, after the items have seen the release.
        if (!primary.down) {
            active_ = 0;
            active_dragged_ = false;
        }
        if (!tracker_->button(PointerButton::Secondary).down) secondary_active_ = 0;
    }
    auto focused_at = std::find(focus_order_.begin(), focus_order_.end(), focus_);
    // A focused text editor keeps Tab for itself.
    const bool editor_has_focus = focus_ != 0 && focused_at == focus_order_.end();
    if ((tab_ || shift_tab_) && !focus_order_.empty() && !editor_has_focus) {
        auto it = focused_at;
        const std::size_t n = focus_order_.size();
        std::size_t next = 0;
        if (it == focus_order_.end()) {
            next = tab_ ? 0 : n - 1;
        } else {
            const std::size_t at = std::size_t(it - focus_order_.begin());
            // Wraps at both ends: with three items, Tab on index 2 goes to 0 and Shift+Tab on
            // index 0 goes to 2. Adding n first keeps the unsigned value from going below zero.
            next = tab_ ? (at + 1) % n : (at + n - 1) % n;
        }
        focus_ = focus_order_[next];
    }
    // A focused item that is no longer drawn loses the focus.
    if (focus_ != 0 && std::find(focus_order_.begin(), focus_order_.end(), focus_) == focus_order_.end() &&
        !(tab_ || shift_tab_)) {
        bool drawn = false;
        for (const Item& item : items_) drawn = drawn || item.id == focus_;
        if (!drawn) focus_ = 0;
    }
    for (auto it = popups_.begin(); it != popups_.end();) {
        // A popup opened this frame is drawn from the next frame on.
        Popup& p = it->second;
        // A popup that has been drawn before goes after one frame without keep_popup(). One not
        // drawn yet survives the end of its first frame and goes at the second.
        if (!p.drawn && (p.has_frame || p.undrawn_frames++ >= 1)) it = popups_.erase(it);
        else ++it;
    }
    if (!tooltip_seen_this_frame_) tooltip_id_ = 0;
    prev_items_ = std::move(items_);
    items_.clear();
    prev_index_.clear();
    // Rebuilt from the list just kept, so its indices match those begin_frame() stores in
    // top_prev_.
    for (std::size_t i = 0; i < prev_items_.size(); ++i) prev_index_[prev_items_[i].id] = i;
}

std::optional<double> Interaction::want_tooltip(const Response& response, std::string_view text) {
    if (!response.hovered || text.empty()) return std::nullopt;
    if (tracker_ && (tracker_->button(PointerButton::Primary).down || tracker_->button(PointerButton::Secondary).down))
        return std::nullopt;
    tooltip_seen_this_frame_ = true;
    if (tooltip_id_ != response.id) {
        tooltip_id_ = response.id;
        tooltip_hover_since_ = now_;
    }
    // Both the pointer's rest and the hover must have lasted long enough, so the later start
    // counts: resting since 10.0 s and hovering since 10.2 s leaves 0.3 s at 10.4 s.
    const double since = std::max(rest_since_, tooltip_hover_since_);
    const double left = kTooltipDelay - (now_ - since);
    if (left > 0.0) return left;
    tooltip_ = Tooltip{std::string(text), px_, py_};
    return 0.0;
}

void Interaction::open_popup(WidgetId id, Area anchor) {
    Popup p;
    p.anchor = anchor;
    p.order = ++popup_counter_;
    // Opening an id that is already open starts it afresh: its frame is forgotten and it becomes
    // the newest for Escape.
    popups_[id] = p;
}

void Interaction::toggle_popup(WidgetId id, Area anchor) {
    if (popup_open(id)) close_popup(id);
    else open_popup(id, anchor);
}

bool Interaction::keep_popup(WidgetId id, Area frame) {
    auto it = popups_.find(id);
    if (it == popups_.end()) return false;
    Popup& p = it->second;
    // Judged against where the popup was when the press happened (the last frame).
    const bool judged = p.has_frame;
    for (const auto& [x, y] : presses_) {
        // Without a frame there is nothing to compare with, so the press that opened a popup does
        // not close it at once.
        if (!judged || p.anchor.contains(x, y)) continue;
        bool inside = false;
        // A press inside another open popup does not count as outside, so using a submenu leaves
        // its parent menu open.
        for (const auto& [other_id, other] : popups_) inside = inside || (other.has_frame && other.frame.contains(x, y));
        if (!inside) {
            popups_.erase(it);
            return false;
        }
    }
    if (escape_popup_ == id) {
        popups_.erase(it);
        return false;
    }
    p.frame = frame;
    p.has_frame = true;
    p.drawn = true;
    return true;
}

}  // namespace nb::gui
