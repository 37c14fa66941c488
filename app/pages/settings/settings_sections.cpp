/*
 * Draws a settings section as a header followed by a stack of cards. The static table maps a
 * section id to its cards, and each card names a body function that lays out its own rows;
 * show_settings_section walks the list and draw_card adds title, frame and caption around a body.
 * A card's height is known only after its body has run, so the frame is painted afterwards into a
 * lower draw layer. The header's pop animation reads a progress value that store_section_reveal
 * leaves in the ImGui window's state storage, so storing has to come first in the frame.
 */
#include "app/pages/settings/settings_sections.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "app/kit/text.h"
#include "app/look/icons.h"
#include "app/look/theme.h"
#include "app/model/settings_screen.h"
#include "app/pages/settings/cards/appearance_cards.h"
#include "app/pages/settings/cards/looks_card.h"
#include "app/pages/settings/cards/scene_cards.h"
#include "app/pages/settings/cards/motion_cards.h"
#include "app/pages/settings/cards/shape_cards.h"
#include "app/pages/settings/cards/tools_cards.h"
#include "app/pages/settings/settings_rows.h"
#include "app/paint/gradient_shapes.h"
#include "app/paint/shadows.h"

namespace nb {

namespace {

constexpr float kSectionHeaderHeight = 44.0f;
constexpr float kHeaderGap = 18.0f;
constexpr float kTileHalf = 19.0f;
// The tile is 38 high at full scale, so it spans 2 to 40 of the 44-high header strip.
constexpr float kTileCentreY = 21.0f;
constexpr float kTitleGap = 14.0f;
constexpr float kCardGap = 16.0f;
constexpr float kCardTitleStrip = 14.0f;
constexpr float kCardTitleGap = 8.0f;
constexpr float kCaptionGap = 6.0f;
constexpr float kCaptionSize = 11.5f;
constexpr float kCaptionLineHeight = 18.6875f;

// The navigation's and the headers' pictures, in the order of the sections.
constexpr std::array<Icon, kSettingsSectionCount> kSectionIcons = {
    Icon::Wand, Icon::Sliders, Icon::Collection, Icon::Grid, Icon::List,
    Icon::Loop, Icon::Shuffle, Icon::Waveform,   Icon::Download,
};

struct SectionCards {
    std::string_view id;
    std::vector<SettingsCard> cards;
};

// The cards of each section in order. A card without a body yet is left out.
const std::vector<SectionCards>& section_cards() {
    // Built on the first call and kept. The string views point at literals, so they stay valid as
    // long as the table does. "looks" has no cards here because show_settings_section hands that
    // section to its own function.
    static const std::vector<SectionCards> table = {
        {"looks", {}},
        {"appearance",
         {{"Accent colour", show_accent_color_card, "Used for primary actions, playback progress, focus and selection."},
          {"Accent gradient", show_accent_gradient_card,
           "Primary buttons, the play button, progress and the selection pill blend from the accent into this "
           "partner colour."},
          {"Typeface", show_typeface_card, "Each option names the installed font it draws with, rasterised at every size it is used, so text "
           "stays crisp."},
          {"Surface tone", show_surface_tone_card, std::nullopt},
          {"Palette", show_palette_card, "Tints the window background. \u201CNone\u201D keeps the neutral surface tone."},
          {std::nullopt, show_text_and_contrast_card, std::nullopt}}},
        {"style", {{"Workspace", show_workspace_card, std::nullopt}, {std::nullopt, show_shape_and_glass_card, std::nullopt}}},
        {"library",
         {{"Card artwork", show_card_artwork_card, "The tinted panel behind each card's waveform."},
          {"Waveform", show_waveform_card, std::nullopt},
          {std::nullopt, show_card_surface_card, std::nullopt},
          {"Card details", show_card_details_card, std::nullopt}}},
        {"layout", {{std::nullopt, show_layout_card, std::nullopt}}},
        {"motion",
         {{std::nullopt, show_motion_card, std::nullopt},
          {"Effects", show_effects_card, std::nullopt},
          {"Playground", show_playground_card,
           "Replays the card entrance. Click inside to try the click effect; click a heart for a celebration."},
          {"Preview", show_motion_preview_card, std::nullopt}}},
        {"scene",
         {{std::nullopt, show_animated_background_card, std::nullopt},
          {std::nullopt, show_scene_card, std::nullopt, false}}},
        {"tools",
         {{"DaVinci Resolve", show_resolve_card,
           "Link Converter downloads can be sent straight to the open Resolve timeline at the playhead. Needs "
           "Resolve open with Preferences \u2192 System \u2192 General \u2192 External scripting using: Local."},
          {"Downloads", show_downloads_browser_card,
           "Some TikTok, Instagram and YouTube posts are only shown to signed-in viewers. Nimbrel can borrow your "
           "sign-in from a browser for those links. Nothing is saved or sent anywhere else."},
          {std::nullopt, show_library_maintenance_card, std::nullopt}}},
        {"data",
         {{std::nullopt, show_import_export_card, std::nullopt},
          {"Import a library archive", show_library_archive_card, std::nullopt}}},
    };
    return table;
}

const std::vector<SettingsCard>& cards_of(std::string_view id) {
    for (const auto& s : section_cards()) {
        if (s.id == id) return s.cards;
    }
    // An unknown id also ends up here and shows the last entry's cards, so "data" has to stay last
    // in the table.
    return section_cards().back().cards;  // "data"
}

// GetID hashes the text with the current window's ID stack, and the state storage belongs to the
// current window too. Writing and reading the reveal must therefore happen in the same window at
// the same ID stack depth, or the header finds nothing and uses its default.
ImGuiID reveal_key(std::string_view id) {
    const std::string key = "reveal" + std::string(id);
    return ImGui::GetID(key.c_str());
}


// A zero-width item that moves the cursor down; ImGui adds the style's item spacing on top of this
// height.
void space(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

void paint_header(App& app, Ui& ui, std::string_view id, std::string_view title) {
    const Theme& theme = ui.theme;
    const Rect strip = allocate(ui, available_width(), kSectionHeaderHeight);
    log_row(ui, "section:" + std::string(id), strip);
    const auto index = settings_section_index(id);
    // An id without a section index falls back to the sliders picture instead of indexing the
    // array.
    const Icon icon = index ? kSectionIcons[*index] : Icon::Sliders;
    // With nothing stored the section counts as fully revealed, so the tile rests in its final
    // state.
    const float reveal = ImGui::GetStateStorage()->GetFloat(reveal_key(id), 1.0f);
    // Half the tile's side after the pop scale. The tile grows and shrinks around its fixed
    // centre, while the strip's height stays the same and nothing below moves.
    const float u = kTileHalf * settings_header_pop_scale(reveal);
    const float cx = strip.min_x + kTileHalf;
    const float cy = strip.min_y + kTileCentreY;
    const Rect tile = rect_from(cx - u, cy - u, cx + u, cy + u);
    // The theme's roundness is a factor: 1 gives a radius of 11, and large values stop at 60.
    const float r = std::clamp(theme.roundness * 11.0f, 0.0f, 60.0f);
    ImDrawList* painter = ui.painter();
    paint_accent_glow(painter, theme, tile, r, 0.6f);
    // A dark accent gets a faint white fill in place of the accent gradient, which would hardly
    // show at this low opacity.
    if (!is_dark_rgb(theme.accent_rgb)) {
        paint_gradient_rect(painter, tile, std::round(r), 135.0f,
                            scale_brightness(theme.contrast, color_with_alpha(theme.accent_rgb, 0.3f)),
                            scale_brightness(theme.contrast, color_with_alpha(theme.partner_rgb, 0.18f)));
    } else {
        painter->AddRectFilled(ImVec2(tile.min_x, tile.min_y), ImVec2(tile.max_x, tile.max_y), color_with_alpha(kWhite, 0.08f).word(), std::round(r));
    }
    painter->AddRect(ImVec2(tile.min_x + 0.5f, tile.min_y + 0.5f), ImVec2(tile.max_x - 0.5f, tile.max_y - 0.5f),
                     color_with_alpha(kWhite, 0.12f).word(), std::round(r), 0, 1.0f);
    paint_icon(ui.gui, painter, tile, icon, 17.0f, theme.text);

    // Uses the scaled half size, so the texts shift sideways with the pop and keep their gap to
    // the tile. At scale 1 they start 19 + 19 + 14 = 52 from the strip's left edge.
    const float x = strip.min_x + kTileHalf + u + kTitleGap;
    const TextLayout heading = layout_wrapped_text(ui.gui.fonts, title, bold(18.0f), theme.text, 100000.0f);
    paint_text_layout(ui.gui, painter, heading, x, strip.min_y + 2.0f);
    const std::string_view description = settings_section_description(id);
    const TextLayout line = layout_wrapped_text(ui.gui.fonts, description, proportional(12.0f), theme.text3, 100000.0f);
    paint_text_layout(ui.gui, painter, line, x, strip.min_y + 26.0f);
    (void)app;
    space(kHeaderGap);
}

// Title strip, framed body and caption are stacked in that order. The frame takes the full
// available width, whatever width the body used, and only its height is taken from the body.
void draw_card(App& app, Ui& ui, const SettingsCard& card) {
    const Theme& theme = ui.theme;
    const float w = available_width();
    if (card.title) {
        std::string upper(*card.title);
        // The cast matters: toupper is undefined for negative values, which bytes of non-ASCII
        // characters can have as plain char. The conversion goes byte by byte, so it suits ASCII
        // titles.
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        const Rect strip = allocate(ui, w, kCardTitleStrip);
        log_row(ui, "card:" + std::string(*card.title), strip);
        paint_text_line(ui.gui, ui.painter(), strip.min_x + 2.0f, center_y(strip), upper, bold(10.0f), theme.text4, w - 2.0f);
        space(kCardTitleGap);
    }
    // The frame is painted after the body but must lie behind it.
    ImDrawList* painter = ui.painter();
    // Layer 1 takes the body and layer 0 the frame; merging puts layer 0 first, hence behind. A
    // splitter of its own leaves the draw list's built-in channels free for the body to use.
    ImDrawListSplitter layers;
    layers.Split(painter, 2);
    layers.SetCurrentChannel(painter, 1);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // The group joins everything the body places into one item, whose rectangle then tells where
    // the body ended.
    ImGui::BeginGroup();
    card.body(app, ui);
    ImGui::EndGroup();
    // Has to be read straight after EndGroup, since the next item submitted replaces the last
    // item's rectangle.
    const float bottom = ImGui::GetItemRectMax().y;
    layers.SetCurrentChannel(painter, 0);
    const float r = std::round(std::clamp(ui.theme.roundness * 16.0f, 0.0f, 60.0f));
    const Rect frame = rect_from(top.x, top.y, top.x + w, bottom);
    painter->AddRectFilled(ImVec2(frame.min_x, frame.min_y), ImVec2(frame.max_x, frame.max_y), color_with_alpha(kWhite, 0.032f).word(), r);
    painter->AddRect(ImVec2(frame.min_x + 0.5f, frame.min_y + 0.5f), ImVec2(frame.max_x - 0.5f, frame.max_y - 0.5f),
                     color_with_alpha(kWhite, 0.07f).word(), r, 0, 1.0f);
    // Keeps the highlight under the top edge clear of the rounded corners: a radius of 16 insets
    // it by 16 on both sides, and square corners still get 6.
    const float inset = std::max(r, 6.0f);
    painter->AddLine(ImVec2(frame.min_x + inset, frame.min_y + 1.0f), ImVec2(frame.max_x - inset, frame.min_y + 1.0f),
                     color_with_alpha(kWhite, 0.06f).word(), 1.0f);
    // Until this call the two layers are separate buffers. It must run on every path after Split,
    // and before the caption goes on drawing to the same list.
    layers.Merge(painter);

    if (card.caption) {
        space(kCaptionGap);
        const TextLayout caption = layout_wrapped_text(ui.gui.fonts, *card.caption, proportional(kCaptionSize),
                                                       theme.text4, w, kCaptionLineHeight);
        // Allocated like any other item, so the gap after the card starts below the caption.
        const Rect place = allocate(ui, caption.width, caption.height);
        paint_text_layout(ui.gui, ui.painter(), caption, place.min_x, place.min_y);
    }
}

}  // namespace

// A value stored after the header has been drawn only shows in the next frame.
void store_section_reveal(std::string_view id, float progress) {
    ImGui::GetStateStorage()->SetFloat(reveal_key(id), progress);
}

// The title passed in is used for the header only; the id alone chooses icon, description, reveal
// and cards.
void show_settings_section(App& app, Ui& ui, std::string_view id, std::string_view title) {
    paint_header(app, ui, id, title);
    if (id == "looks") {
        show_looks_section(app, ui);
        return;
    }
    for (const SettingsCard& card : cards_of(id)) {
        if (!card.body) continue;
        // An unframed card bypasses draw_card, so a title or caption set on it would not be drawn
        // either.
        if (!card.framed) {
            card.body(app, ui);
            continue;
        }
        draw_card(app, ui, card);
        space(kCardGap);
    }
}

}  // namespace nb
