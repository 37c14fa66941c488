/*
 * Draws a small stage on which six sample cards play the chosen entrance style, using the current
 * theme and card settings. One start time, kept in the settings page's state, drives them all: the
 * seconds since then become a progress value for each card, and that value becomes a pose. A card
 * is painted at its resting place first, then its vertices are moved and faded. A change of style
 * or a press on Replay resets the start time, and repaints are requested only early in a run.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "app/kit/buttons.h"
#include "app/kit/draw.h"
#include "app/layout/area_window.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/pages/library/card_entrance.h"
#include "app/pages/settings/cards/card_parts.h"
#include "app/pages/settings/cards/motion_cards.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/particles.h"

namespace nb {

namespace {

constexpr float kStageHeight = 150.0f;
constexpr float kStageInset = 12.0f;
constexpr float kSampleMaxWidth = 120.0f;
constexpr float kSampleGap = 10.0f;
constexpr float kSampleHeight = 86.0f;
constexpr float kArtworkShare = 0.62f;
constexpr float kHeartBox = 18.0f;
constexpr float kEntranceTravel = 10.0f;
// Seconds, despite the name: it is compared with the time since the start, so the card stops
// asking for repaints 1.6 s into a run.
constexpr double kReplayFrames = 1.6;
constexpr std::array<std::string_view, 6> kSampleCategories = {"Cinematic", "UI / Digital", "Foley",
                                                               "Ambience",  "Vocals",       "Realistic"};
constexpr std::array<float, 9> kSampleBars = {0.3f, 0.6f, 0.45f, 0.9f, 0.7f, 0.5f, 0.8f, 0.4f, 0.25f};
constexpr Rgb kHeartRed{0xFF, 0x45, 0x6C};

ImVec2 v2(float x, float y) { return ImVec2(x, y); }
Color32 white(float a) { return color_with_alpha(kWhite, a); }

}  // namespace

// Six cards and five gaps must fit with 24 px left over, 12 on either side once the row is
// centred. A 600 px stage gives (600 - 24 - 50) / 6, about 87.7 px; from 794 px on, the 120 px cap
// holds.
float playground_sample_width(float stage_width) {
    return std::min(kSampleMaxWidth, (stage_width - 24.0f - 5.0f * kSampleGap) / 6.0f);
}

void show_playground_card(App& app, Ui& ui) {
    const Theme& theme = ui.theme;
    const float r = theme.roundness, s = theme.motion_speed;
    const double now = app.frame_time;
    const Rect area = allocate(ui, available_width(), kStageHeight);
    const Rect stage = rect_from(area.min_x + kStageInset, area.min_y + kStageInset, area.max_x - kStageInset,
                                 area.max_y - kStageInset);
    ImDrawList* p = ui.painter();
    p->AddRectFilled(v2(stage.min_x, stage.min_y), v2(stage.max_x, stage.max_y), Color32{0, 0, 0, 56}.word(),
                     std::round(std::clamp(12.0f * r, 0.0f, 60.0f)));

    // The entrance replays by itself when its style changes. The screen has
    // one Playground, so the style it started with is kept once.
    static std::optional<std::string> started_style;
    double& started_at = app.settings_page.playground_started_at;
    // The optional starts empty, so the first draw always begins a run. A stored time of 0.0
    // counts as not started and begins one too.
    if (started_at == 0.0 || started_style != app.settings.entrance_style) {
        started_at = now;
        started_style = app.settings.entrance_style;
    }

    ButtonSpec replay;
    replay.icon = Icon::Loop;
    replay.label = "Replay";
    replay.small = true;
    const float replay_w = pill_button_width(ui, replay);
    const Rect replay_rect = rect_from(stage.max_x - replay_w - 8.0f, stage.min_y + 8.0f, stage.max_x - 8.0f, stage.min_y + 36.0f);

    const float cw = playground_sample_width(stage.width());
    const float pitch = cw + kSampleGap;
    const float left = center_x(stage) - (6.0f * cw + 5.0f * kSampleGap) / 2.0f;
    // 43 is half of kSampleHeight. The extra 10 px push the row below the middle, towards the free
    // space under the Replay button.
    const float y0 = center_y(stage) - 43.0f + 10.0f;
    const double elapsed = now - started_at;
    const ImVec2 clip_min = p->GetClipRectMin(), clip_max = p->GetClipRectMax();
    const Rect clip = intersect_rect(stage, rect_from(clip_min.x, clip_min.y, clip_max.x, clip_max.y));
    const bool coding = app.settings.category_colors;

    for (std::uint32_t i = 0; i < 6; ++i) {
        const EntranceTiming timing = card_entrance_timing(app.settings.entrance_style, i, 0, i);
        float t = 1.0f;
        // At zero motion speed t stays 1, so the cards stand in their final pose from the first
        // frame.
        if (s > 0.0f) {
            const double start = 2.0 * double(timing.stagger_index) * timing.stagger;
            // The duration is in milliseconds and is multiplied by s, so a larger s makes the
            // entrance longer. The floor of 0.0001 s keeps the division valid for a zero duration.
            t = float(std::clamp((elapsed - start) / std::max(double(timing.duration) * s / 1000.0, 0.0001), 0.0, 1.0));
        }
        const EntrancePose pose = card_entrance_transform(app.settings.entrance_style, t, kEntranceTravel);
        // Clamping alone would let a NaN through, so a non-finite alpha falls back to fully
        // opaque.
        const float alpha = std::isfinite(pose.alpha) ? std::clamp(pose.alpha, 0.0f, 1.0f) : 1.0f;

        const float x = left + float(i) * pitch;
        const Rect card = rect_from(x, y0, x + cw, y0 + kSampleHeight);
        const Rect art = rect_from(card.min_x + 4.0f, y0 + 4.0f, card.max_x - 4.0f, y0 + kSampleHeight * kArtworkShare);
        const Rect heart = rect_around(card.max_x - 13.0f, art.max_y + 15.0f, kHeartBox, kHeartBox);
        // Mixing the index into the id keeps the six hearts apart. Their click areas stay at the
        // resting place while the pose moves the drawing, and they are registered even when the
        // stage is clipped away.
        const WidgetId heart_id = gui::widget_id(scoped_id("pg-heart"), std::int64_t(i));
        const Response heart_response = interact(ui, heart_id, heart, Sense::Click);

        if (clip.has_area()) {
            p->PushClipRect(v2(clip.min_x, clip.min_y), v2(clip.max_x, clip.max_y), true);
            // Remembers where this card's vertices begin. Everything painted from here to the pose
            // call moves and fades as one, and the cards before it are left alone.
            const int mark = p->VtxBuffer.Size;
            const float radius = std::round(std::clamp(10.0f * r, 0.0f, 60.0f));
            p->AddRectFilled(v2(card.min_x, card.min_y), v2(card.max_x, card.max_y), theme.surface2.word(), radius);
            p->AddRect(v2(card.min_x + 0.5f, card.min_y + 0.5f), v2(card.max_x - 0.5f, card.max_y - 0.5f),
                       white(0.08f).word(), radius, 0, 1.0f);
            // A fixed number per position, 11 for the first card and 7930 for the second, so a
            // card gets the same input for its colours every frame.
            const std::int64_t pseudo_id = std::int64_t(i) * 7919 + 11;
            if (auto colours = card_colors(theme.contrast, theme.accent_rgb, app.settings.card_art, kSampleCategories[i],
                                           pseudo_id, coding)) {
                paint_gradient_rect(p, art, std::clamp(7.0f * r, 0.0f, 60.0f), 160.0f, kit::faded(colours->tint, 1.3f),
                                    kit::faded(colours->glow, 1.2f));
            }
            const float h = art.height(), c = center_y(art);
            // Nine bars have eight gaps between them, spread over the artwork's width less 6 px at
            // each end.
            const float d = (art.width() - 12.0f) / 8.0f;
            for (std::size_t j = 0; j < kSampleBars.size(); ++j) {
                const float bx = art.min_x + 6.0f + float(j) * d;
                // The bar reaches this far above and below the middle. At 0.9 and an artwork
                // height of 49.3 px that is about 13.3 px each way.
                const float half = kSampleBars[j] * h * 0.6f * 0.5f;
                p->AddRectFilled(v2(bx - 0.75f, c - half), v2(bx + 0.75f, c + half), white(0.7f).word(), 1.0f);
            }
            p->AddRectFilled(v2(card.min_x + 6.0f, art.max_y + 8.0f), v2(card.min_x + 6.0f + 0.6f * cw, art.max_y + 12.0f),
                             white(0.35f).word(), 2.0f);
            paint_icon(ui.gui, p, heart, Icon::Heart, 12.0f, heart_response.hovered ? opaque(kHeartRed) : theme.text4);
            apply_entrance_pose(p, std::size_t(mark), card, pose);
            fade_and_move_vertices(*p, mark, alpha, 0.0f, 0.0f);
            p->PopClipRect();
        }
        log_control(ui, "pg-heart-" + std::to_string(i), heart);
        if (heart_response.clicked_or_activated() && s > 0.0f && app.settings.celebrations)
            fx_sparkle_burst(app.fx, now, center_x(heart), center_y(heart));
    }

    // Painted after the cards, so the button lies on top where the two overlap.
    const Response replay_response =
        paint_pill_button(ui, replay, replay_rect, interact(ui, scoped_id("pg-replay"), replay_rect, Sense::Click));
    log_control(ui, "pg-replay", replay_rect);
    if (replay_response.clicked_or_activated()) started_at = now;
    if (elapsed < kReplayFrames) ui.gui.request_repaint();
}

}  // namespace nb
