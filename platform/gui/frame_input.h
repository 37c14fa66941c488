#pragma once
// The step that hands one frame's input to the GUI toolkit. The toolkit keeps
// only the state of each button and key per frame, so a press and a release
// of the same button (or key) in one frame would be lost: the second change
// and everything after it wait for the next frame, in order.
#include <vector>

#include "platform/gui/raw_input.h"

struct ImGuiIO;

namespace nb::gui {

class FrameInput {
public:
    // Points the toolkit's key map at this layer's key numbers.
    static void install_key_map(ImGuiIO& io);

    // Applies the waiting events and then `events` to `io` until one would
    // change a button or key a second time, move the pointer or type after a
    // button changed, or bring other modifiers than the frame's first key;
    // the rest waits. `held` are the modifier keys held
    // right now, used when the frame has no key event of its own. Gives the
    // events applied, in order.
    std::vector<InputEvent> apply(std::vector<InputEvent> events, ImGuiIO& io, Modifiers held);

    bool has_waiting() const { return !waiting_.empty(); }
    const std::vector<InputEvent>& waiting() const { return waiting_; }

private:
    std::vector<InputEvent> waiting_;
};

// The part of `apply` that decides, without a toolkit: how many of `events`
// fit into one frame.
std::size_t events_for_one_frame(const std::vector<InputEvent>& events);

}  // namespace nb::gui
