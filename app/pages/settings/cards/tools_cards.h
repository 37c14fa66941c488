#pragma once
// The bodies of the "Audio tools" and "Import & backup" cards: DaVinci
// Resolve placement, the browser whose sign-ins downloads borrow, and the
// library actions (normalise, duplicates, add MP3s, export, archive import).
#include <string_view>
#include <vector>

#include "app/kit/ui.h"
#include "app/model/app.h"
#include "app/model/setting_setters.h"
#include "app/pages/settings/settings_rows.h"

namespace nb {

inline constexpr SliderRange kTrackRange{1.0f, 8.0f, 1.0f, format_track_label};

// Every browser the downloads may borrow sign-ins from, "Don't use" first.
const std::vector<SettingOption>& browser_choices();
// The hint under "Use sign-ins from" for a downloadBrowser value.
std::string_view browser_hint(std::string_view value);

void show_resolve_card(App& app, Ui& ui);
void show_downloads_browser_card(App& app, Ui& ui);
void show_library_maintenance_card(App& app, Ui& ui);
void show_import_export_card(App& app, Ui& ui);
void show_library_archive_card(App& app, Ui& ui);

}  // namespace nb
