#pragma once
// What the library page and its toolbar say: the title and count, the labels
// of the sort and duration menus, the empty state for the view and filters,
// and the words of the import summary. Plain functions of the App, so the
// texts are checked without a window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app.h"

namespace nb {

// The title: the category filter, or the view's name.
std::string library_title(const App& app);

// "120 of 450 sounds", "1 sound", "450 sounds".
std::string sound_count_text(std::size_t listed, std::int64_t total);

struct MenuOption {
    std::string key;    // stored in the App and sent to the core
    std::string label;  // shown
};

// The sort menu's rows; the Recent view names the two date orders by play.
std::vector<MenuOption> sort_options(const View& view);
std::vector<MenuOption> duration_options();
// The label of `key`, or the first row's label when no row has it.
std::string option_label(const std::vector<MenuOption>& options, std::string_view key);

// The empty page: which one, its texts and what its button does.
enum class EmptyKind { Search, Duration, Favorites, Recent, Collection, Category, Library };
enum class EmptyAction { ClearFilters, BrowseAll, AddFiles };
struct EmptyStateText {
    EmptyKind kind = EmptyKind::Library;
    std::string title;
    std::string message;
    std::string button;
    EmptyAction action = EmptyAction::AddFiles;
};
EmptyStateText empty_state_text(const App& app);

// Carries out an empty state's button (the file dialog is the caller's).
void apply_empty_action(App& app, EmptyAction action);

// The search box's width on a band `band_width` wide, between the title's
// left edge `x0` and the box's right edge `right`.
float search_box_width(float band_width, float x0, float right);

// The summary of the last file import.
struct ImportSummaryText {
    std::string title;
    std::string details;  // empty when nothing went wrong
    bool imported_any = false;
};
ImportSummaryText import_summary_text(const std::vector<ui::FileImportResult>& results);

// The import progress panel's header: "Importing 2 sounds" / "Import
// finished" / "Import failed" (nothing came in), the counter ("2 of 3
// complete", "1 of 3 complete · 1 failed", "1 of 1 failed"; empty when none
// finished) and the fraction of the whole batch done.
struct ImportProgressText {
    std::string title;
    std::string counter;
    std::size_t running = 0;
    float fraction = 0.0f;
};
ImportProgressText import_progress_text(const std::vector<ui::ImportJob>& jobs);
bool import_job_finished(const ui::ImportJob& job);

}  // namespace nb
