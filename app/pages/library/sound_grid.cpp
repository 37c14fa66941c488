/*
 * Turns a body width into a column count and card size, then draws only the rows near the
 * viewport. grid_metrics must run first, because grid_row_top and show_library_grid work from its
 * columns and heights. A card is drawn at its resting place, and its entrance pose is then applied
 * to the shapes it added to the draw list.
 */
#include "app/pages/library/sound_grid.h"

#include <algorithm>
#include <cmath>

#include "app/pages/library/card_entrance.h"
#include "app/pages/library/sound_card.h"
#include "app/pages/library/sound_views_log.h"
#include "app/paint/layers.h"

namespace nb {

namespace {

constexpr float kCardHeight = 154.0f;
constexpr float kShortCardHeight = 136.0f;  // without badges and tags
constexpr float kEntranceTravel = 10.0f;

}  // namespace

GridMetrics grid_metrics(const Theme& theme, const AppSettings& settings, float body_width, std::size_t count) {
    GridMetrics m;
    m.gap = std::round(theme.density * 14.0f);
    m.margin = std::max(std::round(theme.density * 20.0f), 14.0f);
    const float w = body_width - 2.0f * m.margin;
    // n cards have n - 1 gaps between them, so one gap is added before dividing: a width of 660
    // with card_size 200 and gap 14 gives 674 / 214, so 3 columns, and each card then stretches to
    // about 210.7.
    m.columns = unsigned(std::max(1.0f, std::floor((w + m.gap) / (theme.card_size + m.gap))));
    m.card_width = (w - float(m.columns - 1) * m.gap) / float(m.columns);
    m.card_height = settings.show_category_badges || settings.show_tags_on_cards ? kCardHeight : kShortCardHeight;
    // Rounds up, so 7 sounds in 3 columns take 3 rows.
    m.rows = (count + m.columns - 1) / m.columns;
    m.content_height = float(m.rows) * m.card_height + float(m.rows > 0 ? m.rows - 1 : 0) * m.gap + m.margin + kGridTop;
    return m;
}

float grid_row_top(const GridMetrics& m, std::size_t index) {
    return (m.card_height + m.gap) * float(index / m.columns) + kGridTop;
}

void show_library_grid(App& app, Ui& ui, const GridMetrics& m, float origin_x, float origin_y, float view_top,
                       float view_bottom) {
    const float pitch = m.card_height + m.gap;
    const std::size_t first = std::size_t(std::max(0.0f, std::floor((view_top - kGridTop) / pitch)));
    // One row past the viewport, capped at m.rows: with pitch 168 a view_bottom of 900 gives 6 +
    // 1.
    const std::size_t end = std::min(m.rows, std::size_t(std::max(0.0f, std::ceil((view_bottom - kGridTop) / pitch))) + 1);
    ImDrawList* painter = ui.painter();
    for (std::size_t r = first; r < end; ++r) {
        for (unsigned k = 0; k < m.columns; ++k) {
            const std::size_t i = r * m.columns + k;
            if (i >= app.sounds.size()) break;
            const ui::Sound sound = app.sounds[i];
            const float left = origin_x + m.margin + float(k) * (m.card_width + m.gap);
            const float top = origin_y + kGridTop + float(r) * pitch;
            const Rect rect = rect_from(left, top, left + m.card_width, top + m.card_height);
            // Counted from the first visible card, so the entrance order does not depend on how
            // far the grid is scrolled.
            const auto j = std::uint32_t((r - first) * m.columns + k);
            const EntrancePose pose = card_entrance_pose(app, ui.gui, sound.id, j, app.grid_columns, kEntranceTravel);
            const std::size_t mark = layer_shape_count(painter);
            show_sound_card(app, ui, rect, sound, i, pose.alpha, pose == EntrancePose{});
            apply_entrance_pose(painter, mark, rect, pose);
            log_drawn_sound(ui, "card", sound, i, rect, pose.alpha);
        }
    }
}

}  // namespace nb
