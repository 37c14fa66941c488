/*
 * Chooses the font files for a typeface setting and builds the font definitions from them. A
 * setting becomes an ordered list of faces, a face counts only when all four of its files are
 * there, and the first such face wins. One path loads the bytes for drawing, the other only checks
 * that files exist in order to name the typeface. Both walk the same candidates, so the name
 * matches the drawn font as long as the files found can also be read.
 */
#include "app/look/fonts.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/gui/fonts.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

// For families used only in regular and bold: weight 500 falls to the regular file and 600 to the
// bold one, so all four slots are filled.
FontFace two_weights(const char* family) {
    return FontFace{{FontFileRef{family, 400}, FontFileRef{family, 400}, FontFileRef{family, 700},
                     FontFileRef{family, 700}}};
}

// The index is the slot in FontFace::files, so both must keep the order 400, 500, 600, 700.
constexpr const char* kWeightNames[4] = {"ui-400", "ui-500", "ui-600", "ui-700"};

}  // namespace

std::vector<FontFace> typeface_font_files(const std::string& font_family) {
    if (font_family == "serif") return {two_weights("Liberation Serif"), two_weights("DejaVu Serif")};
    if (font_family == "compact") return {two_weights("Liberation Sans"), two_weights("DejaVu Sans")};
    if (font_family == "rounded") return {two_weights("DejaVu Sans"), two_weights("Liberation Sans")};
    if (font_family == "mono") return {two_weights("DejaVu Sans Mono"), two_weights("Liberation Mono")};
    // Reached by "sf-pro" and by every unknown setting, which is why callers can ask for "sf-pro"
    // to get the default faces.
    return {FontFace{{FontFileRef{"Inter", 400}, FontFileRef{"Inter", 500}, FontFileRef{"Inter", 600},
                      FontFileRef{"Inter", 700}}},
            two_weights("DejaVu Sans")};
}

std::vector<FontFileRef> system_monospace_files() {
    return {FontFileRef{"DejaVu Sans Mono", 400}, FontFileRef{"Liberation Mono", 400}};
}

std::vector<std::string> font_family_list(const std::string& name, const std::vector<std::string>& rest) {
    std::vector<std::string> out;
    out.reserve(rest.size() + 1);
    out.push_back(name);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

gui::FontDefinitions build_font_definitions(const std::string& font_family, const FontFileLoader& load,
                                            const gui::FontDefinitions& defaults) {
    using gui::FontFamily;
    gui::FontDefinitions defs = defaults;
    const std::vector<std::string> default_list = defaults.family(FontFamily::Proportional);

    std::vector<FontFace> candidates = typeface_font_files(font_family);
    // The default faces follow the chosen ones: "serif" tries Liberation Serif, DejaVu Serif,
    // Inter and then DejaVu Sans. For the default setting they appear twice, which changes nothing
    // in the outcome.
    for (const FontFace& face : typeface_font_files("sf-pro")) candidates.push_back(face);

    bool found = false;
    for (const FontFace& face : candidates) {
        // Every file of a face is read before the face is judged.
        std::array<std::shared_ptr<const std::string>, 4> bytes;
        bool complete = true;
        for (int w = 0; w < 4; ++w) {
            // An empty loader counts as a missing file, so without one the result is the toolkit's
            // own fonts.
            bytes[w] = load ? load(face.files[w]) : nullptr;
            if (!bytes[w]) complete = false;
        }
        if (!complete) continue;
        // Fonts are added only after the whole face has loaded, so a rejected face leaves nothing
        // behind and each weight name is added once.
        for (int w = 0; w < 4; ++w) defs.fonts.push_back(gui::FontSource{kWeightNames[w], bytes[w]});
        // The toolkit's proportional fonts stay in the list behind the chosen one for each weight.
        defs.family(FontFamily::Proportional) = font_family_list("ui-400", default_list);
        defs.family(FontFamily::Medium) = font_family_list("ui-500", default_list);
        defs.family(FontFamily::Semibold) = font_family_list("ui-600", default_list);
        defs.family(FontFamily::Bold) = font_family_list("ui-700", default_list);
        found = true;
        break;
    }
    if (!found) {
        // The proportional family still holds the defaults copied at the start; the other three
        // must be given that list here, since text asks for them by family.
        defs.family(FontFamily::Medium) = default_list;
        defs.family(FontFamily::Semibold) = default_list;
        defs.family(FontFamily::Bold) = default_list;
    }

    for (const FontFileRef& ref : system_monospace_files()) {
        if (auto bytes = load ? load(ref) : nullptr) {
            defs.fonts.push_back(gui::FontSource{"sys-mono", bytes});
            auto& mono = defs.family(FontFamily::Monospace);
            mono.insert(mono.begin(), "sys-mono");
            // Stops at the first file found, so "sys-mono" names a single font. When none loads,
            // the monospace family stays as the toolkit set it.
            break;
        }
    }
    return defs;
}

std::shared_ptr<const std::string> load_system_font(const FontFileRef& ref) {
    auto path = gui::find_font_file(ref.family, ref.weight);
    if (!path) return nullptr;
    return gui::load_font_file(*path);
}

std::string drawn_font_family(const std::string& font_family, const std::function<bool(const FontFileRef&)>& exists) {
    std::vector<FontFace> candidates = typeface_font_files(font_family);
    for (const FontFace& face : typeface_font_files("sf-pro")) candidates.push_back(face);
    for (const FontFace& face : candidates) {
        // The four files of a face share one family, so the first can name it.
        if (std::all_of(face.files.begin(), face.files.end(), exists)) return face.files[0].family;
    }
    // Can still succeed after the faces failed, because it needs only the regular weight while a
    // face also needs its bold file.
    return exists(FontFileRef{gui::kDefaultSansFamily, 400}) ? gui::kDefaultSansFamily : "Built-in font";
}

// The lock is held during the lookup, so concurrent callers do not search twice. The returned
// reference stays valid after unlocking because std::map does not move its elements and no entry
// is erased or changed. A font installed later is not noticed until the next run.
const std::string& typeface_name(const std::string& font_family) {
    static std::mutex mutex;
    static std::map<std::string, std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = names.find(font_family);
    if (it == names.end()) {
        // Whether fontconfig has the file is enough to name it: reading
        // every typeface's files would keep them all in memory.
        const std::string name = drawn_font_family(
            font_family, [](const FontFileRef& ref) { return gui::find_font_file(ref.family, ref.weight).has_value(); });
        it = names.emplace(font_family, name).first;
    }
    return it->second;
}

void install_fonts(gui::GuiContext& ctx, const std::string& font_family) {
    ctx.fonts.set_definitions(build_font_definitions(font_family, load_system_font, gui::default_font_definitions()));
}

}  // namespace nb
