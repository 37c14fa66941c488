#pragma once
// The fonts the interface draws with: named font files, the families through
// which text asks for a weight, and the atlas that holds them rasterised at
// the sizes in use. Text may ask for any size; a size not in the atlas yet is
// drawn with the nearest one for that frame and added when the atlas is
// rebuilt, which happens only between frames.
//
// The atlas is built with the start's ranges (Latin, Greek, Cyrillic and the
// interface's symbols) and an area kept free. Any other character (a CJK
// name, typed text) is rasterised on its own when text of a family and size
// shows it, and placed in that area for that family and size, in the frame
// that shows it. A family and size that has shown such characters gets every
// other one asked for too, a few each frame, so a list scrolled into view
// finds its names there. Only when the area is full, or the sizes or the
// zoom change, is the whole atlas built again: in the window on a worker,
// into an atlas of its own, while the one on show keeps drawing.
#include <array>
#include <chrono>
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

class GlyphRasterizer;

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
inline constexpr const char* kDefaultSansFamily = "DejaVu Sans";
inline constexpr const char* kDefaultMonoFamily = "Liberation Mono";

// What a `FontStore::refresh` did between two frames.
struct FontRefresh {
    bool swapped = false;  // the atlas to draw with is another one now (its texture goes up whole)
    bool started = false;  // a build began on the worker
    // With `swapped` from the worker: how long its build took, on the clock
    // and in the worker thread's processor time.
    double build_ms = 0.0;
    double build_cpu_ms = 0.0;
};

// The rectangle of the atlas's texture that glyphs were placed in.
struct AtlasPatch {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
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

    // The characters of a UTF-8 text that text of `family` at `size_pt` is
    // about to show: each one beyond the start's ranges is placed in the
    // font drawn with before this returns, as long as the frame's time for
    // glyphs lasts and the atlas has room; one that waits draws nothing (not
    // the replacement mark) until it is placed. The text is the toolkit's
    // (stand_ins.h): a stand-in is drawn with the glyph of the character it
    // stands for, and a character past U+FFFF is asked for as its stand-in.
    void want_text(std::string_view text, FontFamily family, float size_pt);
    // The same characters asked for ahead of showing them (a list's names):
    // they are placed at the families and sizes that show other scripts,
    // beside the frames.
    void want_text(std::string_view text);
    // Whether the character (of the toolkit's) was asked for, or is in the
    // start's ranges.
    bool wanted(char32_t c) const;
    std::size_t extra_characters() const { return extra_.size(); }
    // For the frame log after a rebuild: "fonts extra=<characters> missing=<characters>",
    // the characters asked for beyond the start's ranges (a stand-in as the
    // character it stands for) and those of them
    // that no font of a family that showed them has (each list cut at 200).
    std::string describe() const;

    // Whether the atlas must be built again for `pixels_per_point`, or
    // glyphs are still due in it (beyond a build already running for it).
    bool needs_rebuild(float pixels_per_point) const;
    // Rebuilds the atlas here and now with every glyph due (call only
    // between frames). Gives false when the atlas could not be built (the
    // built-in font is used then).
    bool rebuild(ImFontAtlas& atlas, float pixels_per_point);
    int rebuild_count() const { return rebuilds_; }

    // At the start of a frame: keeps `atlas` (the one the toolkit draws
    // with) up to date and starts the frame's time for glyphs. The first
    // build, and any while no other script has been shown, happen here and
    // now, into `atlas`, as quick as they always were. Later ones run on a
    // worker into an atlas of this store while `atlas` keeps drawing, and
    // the finished one takes its place: `atlas` then points at it, and the
    // atlas it pointed at before is emptied or freed. `built` is called on
    // the worker when its atlas is done (to wake the frame loop).
    FontRefresh refresh(ImFontAtlas*& atlas, float pixels_per_point, const std::function<void()>& built);
    // After the frame's drawing, before it is rendered: places glyphs still
    // due while the frame's time for glyphs lasts, and gives the part of the
    // texture that glyphs were placed in since the last call (to go up from
    // the atlas's pixels).
    AtlasPatch finish_frame();
    // Whether a build is running on the worker.
    bool building() const { return building_.valid(); }
    // Whether what is drawn now may lack characters or sizes for longer than
    // the next frame: a build runs on the worker, or one or glyphs are due.
    bool catching_up(float pixels_per_point) const {
        return building() || (rebuilds_ > 0 && !extra_.empty() && needs_rebuild(pixels_per_point));
    }
    // The pixels per point of the atlas drawn with (text is scaled by its inverse).
    float built_pixels_per_point() const;

    struct Built;
    using Key = std::pair<int, int>;  // family, size in half points

private:
    static int size_key(float size_pt);
    void mark_known(std::string_view text, std::vector<char32_t>* extras);
    bool glyphs_due() const;
    bool glyph_time_left() const;
    bool place_timed(Built& b, const Key& key, char32_t c, std::vector<char32_t>& missing);
    bool needs_build(float pixels_per_point) const;
    std::unique_ptr<Built> build_snapshot(float pixels_per_point) const;

    FontDefinitions definitions_;
    std::set<Key> wanted_;
    std::set<Key> script_keys_;       // the fonts that have shown characters beyond the start's ranges
    std::vector<bool> known_;         // every character asked for, by code point
    std::vector<char32_t> extra_;     // those outside the ranges built from the start
    std::vector<bool> missing_;       // those no font of a family that showed them has
    std::unique_ptr<Built> shown_;    // the atlas drawn with, and what is placed in it
    std::unique_ptr<GlyphRasterizer> rasterizer_;  // the frame thread's
    std::future<std::unique_ptr<Built>> building_;
    std::thread worker_;
    float target_ppp_ = 0.0f;  // of the last build begun
    bool dirty_ = true;        // sizes or definitions changed
    bool full_ = false;        // a glyph found no room in the atlas on show
    int rebuilds_ = 0;
    // The time the frame spent placing glyphs; limited only for frames of
    // the window (those that begin with `refresh`).
    std::chrono::steady_clock::duration glyph_time_{};
    bool glyph_time_limited_ = false;
};

}  // namespace nb::gui
