#pragma once
// The system's fonts: fontconfig finds the file of a family in a weight, and
// the bytes of every file read stay cached for the whole run.
#include <memory>
#include <optional>
#include <string>

namespace nb::gui {

// The file of `family` in `weight` (OpenType weight, 400 regular, 700 bold),
// upright. None when fontconfig has no such family, or only offers a
// substitute of another family or a weight more than 50 away.
std::optional<std::string> find_font_file(const std::string& family, int weight);

// The whole file at `path`, read once per run and shared read-only after
// that. None when it cannot be read; that outcome is remembered too, so a
// file that could not be read stays unread for the run.
std::shared_ptr<const std::string> load_font_file(const std::string& path);

// How many times `load_font_file` went to the disk (for tests).
int font_file_reads();

}  // namespace nb::gui
