/*
 * Tests the icon set, the SVG rasteriser, the atlas and the painting of icons without a window.
 * Every icon is checked by name and by the text of its embedded SVG, then drawn at 24 pixels to
 * prove that something visible comes out. The atlas gets callbacks that only hand out numbers and
 * record uploads, so caching and paging are checked without a graphics device. The painting test
 * runs a bare ImGui context and reads the vertices back from the draw list.
 */
#include "app/look/icons.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <set>
#include <string>

#include "platform/gui/gui_context.h"
#include "platform/gui/icon_atlas.h"
#include "platform/gui/image.h"

namespace nb {
namespace {

// Starts at byte 3 and steps by 4, so it reads the alpha of each RGBA pixel. A faint edge pixel
// counts as much as an opaque one.
int coverage(const gui::RgbaImage& image) {
    int n = 0;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) n += image.pixels[i] > 0;
    return n;
}

TEST(IconsTest, ThirtyEightDistinctIconsWithTheirUris) {
    std::set<std::string> names;
    for (Icon icon : all_icons()) names.insert(std::string(icon_name(icon)));
    // The set drops duplicates, so this fails when an icon is missing and also when two icons
    // share a name.
    EXPECT_EQ(names.size(), 38u);
    EXPECT_EQ(icon_image_source(Icon::Tag).uri, "bytes://../assets/icons/tag.svg");
    EXPECT_EQ(icon_image_source(Icon::Tag).uri.size(), 31u);
    EXPECT_EQ(icon_name(Icon::HeartSolid), "heart-solid");
    EXPECT_EQ(icon_name(Icon::VolumeMute), "volume-mute");
}

TEST(IconsTest, EverySvgHasTheCommonFormAndStyleAndDraws) {
    const std::set<std::string> solid = {"grid", "grip", "more", "next", "pause", "play", "previous"};
    for (Icon icon : all_icons()) {
        const std::string name(icon_name(icon));
        SCOPED_TRACE(name);
        const std::string svg(icon_image_source(icon).bytes);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\"", 0), 0u);
        EXPECT_EQ(svg.back(), '\n');
        const bool stroked = svg.find("stroke=\"white\" stroke-width=\"1.75\" stroke-linecap=\"round\" "
                                      "stroke-linejoin=\"round\"") != std::string::npos;
        if (solid.count(name)) {
            EXPECT_NE(svg.find("fill=\"white\""), std::string::npos);
            EXPECT_FALSE(stroked);
        } else {
            EXPECT_TRUE(stroked);
        }
        auto image = gui::rasterize_svg(svg, 24);
        // Must stop the test here, because the lines below dereference the image.
        ASSERT_TRUE(image) << image.error();
        EXPECT_GT(coverage(*image), 20);
        // White drawing: premultiplied, every colour channel equals the alpha.
        for (std::size_t i = 0; i < image->pixels.size(); i += 4) ASSERT_EQ(image->pixels[i], image->pixels[i + 3]);
    }
    // The hearts differ only in their fill.
    std::string outline(icon_image_source(Icon::Heart).bytes), filled(icon_image_source(Icon::HeartSolid).bytes);
    // The 11 characters are the length of fill="none". Only the first occurrence is replaced, so
    // the equality below also requires that the rest of the two drawings match byte for byte.
    outline.replace(outline.find("fill=\"none\""), 11, "fill=\"white\"");
    EXPECT_EQ(outline, filled);
    EXPECT_GT(coverage(*gui::rasterize_svg(filled, 24)), coverage(*gui::rasterize_svg(icon_image_source(Icon::Heart).bytes, 24)));
}

TEST(IconAtlasTest, RasterisesOncePerIconAndSizeIntoSharedPages) {
    int pages = 0;
    std::vector<std::tuple<std::uint32_t, int, int, int>> uploads;
    gui::IconAtlas atlas(gui::TextureUploader{
        [&](int, int) { return std::uint32_t(100 + pages++); },
        [&](std::uint32_t t, int x, int y, int w, int, const std::uint8_t*) { uploads.emplace_back(t, x, y, w); }});
    const std::string_view play = icon_image_source(Icon::Play).bytes;
    auto a = atlas.slot(int(Icon::Play), play, 24);
    auto b = atlas.slot(int(Icon::Play), play, 24);
    auto c = atlas.slot(int(Icon::Play), play, 48);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a->u0, b->u0);
    // Three calls but two drawings: the second request at 24 is answered from the first, while 48
    // needs its own.
    EXPECT_EQ(atlas.rasterizations(), 2);
    EXPECT_EQ(a->texture, c->texture);
    EXPECT_NE(a->u0, c->u0);
    // Fill well past one page: more pages, every slot inside its page.
    for (int i = 0; i < 600; ++i) {
        // Each id from 1000 to 1599 is new, so none is answered from an earlier slot. Together
        // they are 600 squares of 60 by 60, or 2,160,000 pixels.
        auto s = atlas.slot(1000 + i, play, 60);
        ASSERT_TRUE(s);
        ASSERT_LE(s->u1, 1.0f);
        ASSERT_LE(s->v1, 1.0f);
    }
    EXPECT_GT(atlas.pages(), 1u);
    // The counter rises once per texture created, so this ties each page to exactly one texture.
    EXPECT_EQ(int(atlas.pages()), pages);
    EXPECT_FALSE(atlas.slot(2000, "<svg", 24)) << "an unreadable SVG gives no slot";
}

TEST(PaintIconTest, DrawsTheSquareCentredOnTheRectWithTheTint) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // tests leave no files behind
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    unsigned char* px;
    int w, h;
    // Builds the font atlas, which ImGui needs before NewFrame when no renderer backend does it.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    ImGui::NewFrame();
    gui::GuiContext ctx;
    ctx.texture_uploader = {[](int, int) { return 7u; }, [](std::uint32_t, int, int, int, int, const std::uint8_t*) {}};
    ImDrawList* painter = ImGui::GetForegroundDrawList();
    const Color32 half_white{128, 128, 128, 128};
    paint_icon(ctx, painter, Rect{0, 0, 28, 28}, Icon::Play, 14, half_white);
    EXPECT_EQ(painter->VtxBuffer.Size, 0) << "nothing before the loader is installed";
    ctx.install_image_loader();
    EXPECT_FALSE(ctx.install_image_loader()) << "installed once";
    struct Case {
        Rect rect;
        float x0, y0, x1, y1;
    };
    // The second rectangle has its centre at (150, 60). Half of 14 is 7, so the icon spans 143 to
    // 157 across and 53 to 67 down, whatever the shape of the rectangle.
    for (const Case& c : {Case{Rect{0, 0, 28, 28}, 7, 7, 21, 21}, Case{Rect{100, 50, 200, 70}, 143, 53, 157, 67}}) {
        const int before = painter->VtxBuffer.Size;
        paint_icon(ctx, painter, c.rect, Icon::Play, 14, half_white);
        // One icon adds one quad. Corners 0 and 2 are opposite, so they are enough to fix the
        // square.
        ASSERT_EQ(painter->VtxBuffer.Size, before + 4);
        const ImDrawVert* v = &painter->VtxBuffer[before];
        EXPECT_FLOAT_EQ(v[0].pos.x, c.x0);
        EXPECT_FLOAT_EQ(v[0].pos.y, c.y0);
        EXPECT_FLOAT_EQ(v[2].pos.x, c.x1);
        EXPECT_FLOAT_EQ(v[2].pos.y, c.y1);
        EXPECT_EQ(v[0].col, half_white.word());
    }
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace nb
