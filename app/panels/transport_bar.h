#pragma once
// The transport bar of the current track: the track with its artwork and
// visualiser (a click shows the file), previous, play/pause and next, the
// elapsed time, the seek strip drawn as the track's waveform, the total
// time, loop, volume and close. Narrow bars keep only the elapsed time.
#include <optional>

#include "app/kit/ui.h"
#include "app/model/app.h"

namespace nb {

// Where the bar's parts lie in a bar `bar` wide; the optional parts are
// absent on a narrow bar.
struct TransportLayout {
    float cy = 0.0f;
    float gap = 0.0f;
    Rect track;
    Rect artwork;
    Rect previous;
    Rect play;
    Rect next;
    Rect close;
    Rect loop;
    float elapsed_right = 0.0f;  // the elapsed time ends here
    std::optional<Rect> volume_slider;
    std::optional<Rect> volume_icon;
    std::optional<float> total_left;  // the total time starts here
    std::optional<Rect> seek;         // absent too when it would be 60 or narrower
};
TransportLayout transport_layout(const Rect& bar);

// Draws the bar into `rect`; `at_top` tells whether the layout put it at the
// top of the window. The frame calls it only while a current track exists,
// with a borderless window begun over `rect` (draw with ui.painter()).
void draw_transport_bar(App& app, Ui& ui, const Rect& rect, bool at_top);

}  // namespace nb
