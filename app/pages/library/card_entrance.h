#pragma once
// The entrance of cards and list rows when a view opens: each starts hidden
// in a pose of its style (moved, scaled) and eases into place, a little later
// than the one before it. The timing and the poses are pure, so the Settings
// screen previews the styles with them too.
#include <cstdint>
#include <string_view>

#include "app/model/app.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

struct EntranceTiming {
    double stagger = 0.0;             // seconds per position
    std::uint32_t stagger_index = 0;  // positions before this card, at most 12
    float duration = 0.0f;            // milliseconds
};

struct EntrancePose {
    float alpha = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float scale = 1.0f;
    bool operator==(const EntrancePose&) const = default;
};

inline constexpr std::uint32_t kMaxStaggerIndex = 12;

// The duration and stagger of an entranceStyle ("pop", "flip", "drop",
// "cascade", anything else the plain style) for the card at `index`, in
// `row` and `column` ("cascade" staggers by row + column).
EntranceTiming card_entrance_timing(std::string_view style, std::uint32_t row, std::uint32_t column,
                                    std::uint32_t index);

// The pose at progress t (0 start, 1 at rest) for a travel of `distance` points.
EntrancePose card_entrance_transform(std::string_view style, float t, float distance);

// The pose of the card of sound `id` at stagger position `index` in a view of
// `columns` columns: starts its entrance on first sight (at once when it is
// first drawn well after the entrance began) and asks for the next frame
// while it moves.
EntrancePose card_entrance_pose(App& app, gui::GuiContext& ctx, std::int64_t id, std::uint32_t index,
                                std::uint32_t columns, float distance);

// Moves and scales everything painted since `mark` into the pose: scaled
// about the centre of `rect`, then moved by the pose's offsets.
void apply_entrance_pose(ImDrawList* painter, std::size_t mark, const Rect& rect, const EntrancePose& pose);

}  // namespace nb
