#pragma once
// The fonts the interface draws with: named font files, the families through
// which text asks for a weight, and the atlas that holds them rasterised at
// the sizes in use. Text may ask for any size; a size not in the atlas yet is
// drawn with the nearest one for that frame and added when the atlas is
// rebuilt, which happens only between frames. In the window the rebuild runs
// on a worker into an atlas of its own while the one on show keeps drawing.
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace nb::gui {

enum class FontFamily : int { Proportional, Medium, Semibold, Bold, Monospace };
inline constexpr int kFontFamilyCount = 5;

struct FontSource {
    std::string name;  // "ui-400", "sys-mono", ...
    std::shared_ptr<const std::string> bytes;
    int index = 0;  // the face inside a font collection
    bool operator==(const FontSource& o) const {
        if (name != o.name || index != o.index) return false;
        if (bytes == o.bytes) return true;
        return bytes && o.bytes && *bytes == *o.bytes;
    }
};

// Which fonts exist and which family uses which, first font first; later
// fonts of a family only fill in the characters the earlier ones lack.
struct FontDefinitions {
    std::vector<FontSource> fonts;
    std::array<std::vector<std::string>, kFontFamilyCount> families;
    bool operator==(const FontDefinitions&) const = default;

    const std::vector<std::string>& family(FontFamily f) const { return families[static_cast<int>(f)]; }
    std::vector<std::string>& family(FontFamily f) { return families[static_cast<int>(f)]; }
    bool has_font(const std::string& name) const;
};

// The toolkit's own fonts: a proportional and a monospace face found on the
// system, else the built-in bitmap font (named "builtin"), each followed by
// the system's fonts for scripts those lack (named "fallback-1", ...).
FontDefinitions default_font_definitions();

// Premultiplied RGBA pixels of a built atlas: it is white with coverage in
// alpha, so every channel is the coverage.
std::vector<std::uint8_t> premultiplied_atlas_pixels(ImFontAtlas& atlas);

// What a `FontStore::refresh` did between two frames.
struct FontRefresh {
    bool swapped = false;  // the atlas to draw with is another one now
    bool started = false;  // a build began on the worker
    // With `swapped`: the new atlas's texture, premultiplied, `width` x `height`.
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    // With `swapped` from the worker: how long its build took, on the clock
    // and in the worker thread's processor time.
    double build_ms = 0.0;
    double build_cpu_ms = 0.0;
};

class FontStore {
public:
    FontStore();
    ~FontStore();
    FontStore(const FontStore&) = delete;
    FontStore& operator=(const FontStore&) = delete;

    // Takes new definitions from the next rebuild on; equal definitions are ignored.
    void set_definitions(FontDefinitions definitions);
    const FontDefinitions& definitions() const { return definitions_; }

    // The font of the family nearest to `size_pt` points; asks for the exact
    // size at the next rebuild. Null only before the first rebuild.
    ImFont* font(FontFamily family, float size_pt);

    // Asks for a size of a family at the next rebuild without drawing with it.
    void reserve(FontFamily family, float size_pt);

    // Asks for the characters of a UTF-8 text at the next rebuild. Only
    // Latin, Greek, Cyrillic and the interface's symbols are built from the
    // start; any other character is rasterised once some text has it.
    // Characters past U+FFFF are not drawn and not asked for.
    void want_text(std::string_view text);
    // Whether the atlas holds (or was last built asking for) the character.
    bool wanted(char32_t c) const;
    std::size_t extra_characters() const { return extra_.size(); }
    // For the frame log after a rebuild: "fonts extra=<characters> missing=<characters>",
    // the characters asked for beyond the start's ranges and those of them
    // that no font of the proportional family has (each list cut at 200).
    std::string describe() const;

    // Whether the atlas must be built again for `pixels_per_point` (beyond
    // a build already running for it).
    bool needs_rebuild(float pixels_per_point) const;
    // Rebuilds the atlas here and now (call only between frames). Gives false
    // when the atlas could not be built (the built-in font is used then).
    bool rebuild(ImFontAtlas& atlas, float pixels_per_point);
    int rebuild_count() const { return rebuilds_; }

    // Between frames: keeps `atlas` (the one the toolkit draws with) up to
    // date. The first build, and any while only the start's ranges are asked
    // for, happen here and now, into `atlas`, as quick as they always were.
    // Once other characters are asked for, builds run on a worker into an
    // atlas of this store while `atlas` keeps drawing, and the finished one
    // takes its place: `atlas` then points at it, and the atlas it pointed at
    // before is emptied or freed. Rasterising thousands of new characters
    // takes seconds; no frame waits for it. `built` is called on the worker
    // when its atlas is done (to wake the frame loop).
    FontRefresh refresh(ImFontAtlas*& atlas, float pixels_per_point, const std::function<void()>& built);
    // Whether a build is running on the worker.
    bool building() const { return building_.valid(); }
    // Whether what is drawn now may lack characters or sizes for longer than
    // the next frame: a build runs on the worker, or one is due that will.
    bool catching_up(float pixels_per_point) const {
        return building() || (rebuilds_ > 0 && !extra_.empty() && needs_rebuild(pixels_per_point));
    }
    // The pixels per point of the atlas drawn with (text is scaled by its inverse).
    float built_pixels_per_point() const { return built_ppp_; }

    struct Built;

private:
    static int size_key(float size_pt);
    FontDefinitions definitions_;
    std::set<std::pair<int, int>> wanted_;  // (family, half points)
    std::vector<bool> known_;                // every character asked for, by code point
    std::vector<char32_t> extra_;            // those outside the ranges built from the start
    std::vector<unsigned short> ranges_;     // what the atlas was last built with
    std::map<std::pair<int, int>, ImFont*> built_;
    float built_ppp_ = 0.0f;
    float target_ppp_ = 0.0f;             // of the last build begun
    std::size_t built_extra_ = 0;         // how many of `extra_` the atlas drawn with was built for
    std::unique_ptr<Built> shown_;        // the worker's atlas drawn with, if any
    std::future<std::unique_ptr<Built>> building_;
    std::thread worker_;
    bool dirty_ = true;
    int rebuilds_ = 0;
};

}  // namespace nb::gui
