#pragma once
// The Settings screen without pixels: its nine sections, where the column
// and the navigation go for a width, the scroll target, the scroll spy that
// picks the active section from the scroll offset, and the sections' reveal.
// The page (app/pages/settings) draws from these and feeds back what it
// measured.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/app_parts.h"

namespace nb {

struct App;

// A section of the screen, in the order of the page and of the navigation.
struct SettingsSectionInfo {
    std::string_view id;
    std::string_view title;
};

inline constexpr std::size_t kSettingsSectionCount = 9;
extern const std::array<SettingsSectionInfo, kSettingsSectionCount> kSettingsSections;

// The section's place in the table, or none for an unknown id.
std::optional<std::size_t> settings_section_index(std::string_view id);

// The one-line description under a section's title; "data"'s for an unknown id.
std::string_view settings_section_description(std::string_view id);

// The first draw's defaults: whenever the active section is empty it becomes
// "looks" and the archive mode "merge".
void ensure_settings_page_defaults(SettingsPageState& page);

// Shows the Settings screen and scrolls it to `section` (a section id).
void open_settings_at(App& app, std::string section);

// Where the sections' column and the navigation go in a content area.
struct SettingsColumns {
    float column_left = 0.0f;   // the centred column, navigation included
    float column_width = 0.0f;
    bool navigation = false;    // shown from 760 px of content width
    float sections_left = 0.0f;
    float sections_width = 0.0f;
};

inline constexpr float kSettingsNavMinWidth = 760.0f;
inline constexpr float kSettingsNavWidth = 176.0f;
inline constexpr float kSettingsNavGap = 32.0f;

SettingsColumns settings_columns(float content_left, float content_width);

// Resolves a pending scroll target before the scroll area is shown: the
// offset to scroll to when the section's top is known (the target is then
// cleared), none otherwise. A section whose top is not known yet (the first
// frame) stays pending; anything that is not a section id is dropped.
std::optional<float> take_settings_scroll_target(SettingsPageState& page);

// The section the scroll spy would pick for an offset: the last section whose
// top is at most offset + 120, "looks" when none is; within 24 px of the end
// of a scrollable page, "data".
std::string settings_scroll_spy_candidate(const std::vector<std::pair<std::string, float>>& tops, float offset,
                                          float content_height, float viewport_height);

// Runs the scroll spy after the scroll area (only while no target is
// pending). At offset 0 it keeps the active section unless the candidate is
// "looks", so a section chosen near the top is not taken back.
void run_settings_scroll_spy(SettingsPageState& page, float content_height);

// The reveal progress (0..1) of a section this frame; starts its reveal when
// its top (last frame's when known, else `top`) has come 40 px above the
// bottom of the view, or at once while the view has no height yet. With
// motion off nothing starts and everything is shown. `wants_frame` is set
// while the section still fades.
float settings_section_reveal(SettingsPageState& page, std::string_view id, float top, double frame_time,
                              float motion_speed, bool& wants_frame);

// The pop of a section's icon tile for a stored reveal value: 0.4 at the
// start, a slight overshoot, 1 at rest.
float settings_header_pop_scale(float reveal);

}  // namespace nb
