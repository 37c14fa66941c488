#pragma once
// The system's fonts: fontconfig finds the file of a family in a weight, and
// the bytes of every file read stay cached for the whole run.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nb::gui {

// The file of `family` in `weight` (OpenType weight, 400 regular, 700 bold),
// upright. None when fontconfig has no such family, or only offers a
// substitute of another family or a weight more than 50 away.
std::optional<std::string> find_font_file(const std::string& family, int weight);

// A face inside a font file (a collection holds several).
struct FontFileFace {
    std::string path;
    int index = 0;
    bool operator==(const FontFileFace&) const = default;
};

// Faces that draw the scripts the interface's own fonts lack (Hangul, Kana,
// Han), found through fontconfig by language, each file once, in the order
// Korean, Japanese, Chinese. Empty when none is installed.
std::vector<FontFileFace> find_fallback_font_files();

// The whole file at `path`, read once per run and shared read-only after
// that. None when it cannot be read; that outcome is remembered too, so a
// file that could not be read stays unread for the run.
std::shared_ptr<const std::string> load_font_file(const std::string& path);

// How many times `load_font_file` went to the disk (for tests).
int font_file_reads();

}  // namespace nb::gui
