#include "app/model/settings_screen.h"

#include <algorithm>
#include <cmath>

#include "app/model/app.h"

namespace nb {

namespace {

// A section's top lands this far below the top of the view when scrolled to.
constexpr float kScrollTargetMargin = 24.0f;
// The line, below the top of the view, that a section's top must pass to be
// the one being read.
constexpr float kSpyLine = 120.0f;
// Within this distance of the end the last section is active, even though its
// top cannot reach the spy line.
constexpr float kSpyEndZone = 24.0f;
// A section starts to fade in when its top is this far above the view's bottom.
constexpr float kRevealLead = 40.0f;
constexpr float kRevealMs = 520.0f;

}  // namespace

const std::array<SettingsSectionInfo, kSettingsSectionCount> kSettingsSections{{
    {"looks", "Looks"},
    {"appearance", "Colour & type"},
    {"style", "Shape & glass"},
    {"library", "Library"},
    {"layout", "Layout"},
    {"motion", "Motion"},
    {"scene", "Ambient scene"},
    {"tools", "Audio tools"},
    {"data", "Import & backup"},
}};

std::optional<std::size_t> settings_section_index(std::string_view id) {
    for (std::size_t i = 0; i < kSettingsSections.size(); ++i) {
        if (kSettingsSections[i].id == id) return i;
    }
    return std::nullopt;
}

std::string_view settings_section_description(std::string_view id) {
    if (id == "looks") return "One click restyles everything. Mix and match afterwards \u2014 nothing is locked.";
    if (id == "appearance") return "Accent colours, typeface, surfaces, contrast and text size.";
    if (id == "style") return "Panels, corners, glass, glow and spacing.";
    if (id == "library") return "How sounds are presented in the grid and list.";
    if (id == "layout") return "Where the workspace furniture sits.";
    if (id == "motion") return "Set \u201CSpeed\u201D to Off to disable all non-essential movement.";
    if (id == "scene") return "A decorative animated backdrop. Entirely optional and off by default.";
    if (id == "tools") return "Batch operations across your library.";
    return "Move audio in and out of Nimbrel.";
}

void ensure_settings_page_defaults(SettingsPageState& page) {
    if (!page.settings_section.empty()) return;
    page.settings_section = "looks";
    page.archive_import_mode = "merge";
}

void open_settings_at(App& app, std::string section) {
    app.view = View::of(ViewKind::Settings);
    app.settings_page.settings_scroll_to = section;
    app.settings_page.settings_section = std::move(section);
}

SettingsColumns settings_columns(float content_left, float content_width) {
    SettingsColumns c;
    c.column_width = std::min(content_width - 48.0f, 932.0f);
    c.column_left = content_left + (content_width - c.column_width) / 2.0f;
    c.navigation = content_width >= kSettingsNavMinWidth;
    const float shift = c.navigation ? kSettingsNavWidth + kSettingsNavGap : 0.0f;
    c.sections_left = c.column_left + shift;
    c.sections_width = c.column_width - shift;
    return c;
}

std::optional<float> take_settings_scroll_target(SettingsPageState& page) {
    if (!page.settings_scroll_to) return std::nullopt;
    const std::string& target = *page.settings_scroll_to;
    for (const auto& [id, top] : page.settings_section_tops) {
        if (id == target) {
            page.settings_scroll_to.reset();
            return std::max(top - kScrollTargetMargin, 0.0f);
        }
    }
    // Known but not laid out yet (the page's first frame): try again next frame.
    if (!settings_section_index(target)) page.settings_scroll_to.reset();
    return std::nullopt;
}

std::string settings_scroll_spy_candidate(const std::vector<std::pair<std::string, float>>& tops, float offset,
                                          float content_height, float viewport_height) {
    const float max_offset = std::max(content_height - viewport_height, 0.0f);
    if (max_offset > 0.0f && max_offset - offset < kSpyEndZone) return "data";
    std::string candidate = "looks";
    for (const auto& section : kSettingsSections) {
        for (const auto& [id, top] : tops) {
            if (id == section.id && top <= offset + kSpyLine) candidate = id;
        }
    }
    return candidate;
}

void run_settings_scroll_spy(SettingsPageState& page, float content_height) {
    if (page.settings_scroll_to) return;
    const float offset = page.settings_scroll_offset;
    std::string candidate =
        settings_scroll_spy_candidate(page.settings_section_tops, offset, content_height, page.settings_viewport_height);
    if (offset == 0.0f && candidate != "looks") return;
    page.settings_section = std::move(candidate);
}

float settings_section_reveal(SettingsPageState& page, std::string_view id, float top, double frame_time,
                              float motion_speed, bool& wants_frame) {
    float test_top = top;
    for (const auto& [known, known_top] : page.settings_section_tops) {
        if (known == id) test_top = known_top;
    }
    const std::string key(id);
    const bool in_view = page.settings_viewport_height <= 0.0f ||
                         test_top < page.settings_scroll_offset + page.settings_viewport_height - kRevealLead;
    if (motion_speed > 0.0f && in_view) page.settings_reveal_started.try_emplace(key, frame_time);
    auto started = page.settings_reveal_started.find(key);
    if (started == page.settings_reveal_started.end()) {
        // A section still below the view waits for the scroll that brings it
        // in; scrolling draws frames of its own, so none is asked for here.
        return motion_speed > 0.0f ? 0.0f : 1.0f;
    }
    const double duration = std::max(double(motion_speed) * kRevealMs / 1000.0, 0.0001);
    const float progress = float(std::clamp((frame_time - started->second) / duration, 0.0, 1.0));
    if (progress < 1.0f) wants_frame = true;
    return progress;
}

float settings_header_pop_scale(float reveal) {
    const float x = std::clamp((reveal - 0.1f) / 0.9f, 0.0f, 1.0f);
    const float d = x - 1.0f;
    const float back = 1.0f + 2.70158f * d * d * d + 1.70158f * d * d;
    return 0.4f + 0.6f * back;
}

}  // namespace nb
