// The kit's text inputs in toolkit frames without a window: the text cursor
// they draw, where a multi-line box puts its typed text, the focus ring of
// every box that is typed in, and what is typed while a field waits for its
// editor.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/inputs.h"
#include "app/look/theme.h"
#include "app/model/app.h"
#include "app/pages/library/library_toolbar.h"
#include "platform/gui/frame_input.h"
#include "window/ui_frame_fixture.h"

namespace nb {
namespace {

class TextInputsTest : public test::UiFrameTest {
protected:
    static float top_of(const std::vector<ImDrawVert>& vertices) {
        float top = 1e9f;
        for (const ImDrawVert& v : vertices) top = std::min(top, v.pos.y);
        return top;
    }
};

TEST_F(TextInputsTest, TheTextCursorIsAnAccentLineOneAndAHalfWide) {
    std::string text = "abc";
    struct Case {
        const char* name;
        WidgetId id;
        std::function<void(Ui&, WidgetId)> draw;
    };
    const Case cases[] = {
        {"field", 77, [&](Ui& ui, WidgetId id) { (void)text_field(ui, id, text, "Search", 300.0f, 36.0f, 13.0f); }},
        {"area", 78, [&](Ui& ui, WidgetId id) { (void)text_area(ui, id, text, "Notes", 300.0f); }},
    };
    for (const Case& c : cases) {
        // The first frame asks for the editor, the next ones run it with the cursor showing.
        for (int i = 0; i < 3; ++i) {
            frame([&](Ui& ui) {
                if (i == 0) ui.input().request_focus(c.id);
                c.draw(ui, c.id);
            });
        }
        const std::vector<ImDrawVert> line = vertices_in(theme.accent);
        ASSERT_FALSE(line.empty()) << c.name << ": no cursor in the accent colour";
        float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
        for (const ImDrawVert& v : line) {
            left = std::min(left, v.pos.x), right = std::max(right, v.pos.x);
            top = std::min(top, v.pos.y), bottom = std::max(bottom, v.pos.y);
        }
        // The solid core of an anti-aliased line is its width less the one-point fringe.
        EXPECT_NEAR(right - left, 0.5f, 1e-3) << c.name;
        EXPECT_GT(bottom - top, 8.0f) << c.name << ": a line as high as the text";
        EXPECT_GT(left, 10.0f) << c.name << ": after the text";
    }
}

TEST_F(TextInputsTest, TypedTextInAMultiLineBoxStartsWhereItsPlaceholderIs) {
    std::string text;
    frame([&](Ui& ui) { (void)text_area(ui, 5, text, "Hello there", 300.0f); });
    const float hint_top = top_of(vertices_in(theme.text4));
    text = "Hello";
    frame([&](Ui& ui) { (void)text_area(ui, 5, text, "Hello there", 300.0f); });
    const float typed_top = top_of(vertices_in(theme.text));
    ASSERT_LT(hint_top, 1e8f) << "no placeholder drawn";
    ASSERT_LT(typed_top, 1e8f) << "no typed text drawn";
    EXPECT_NEAR(typed_top, hint_top, 1.0f);
}

TEST_F(TextInputsTest, EveryBoxKeepsTheFocusWhileTypedInAndShowsItsRing) {
    App app(make_backend(nullptr, {}));
    std::string text;
    struct Case {
        const char* name;
        WidgetId id;
        float ring_alpha;  // of the ring at full focus
        std::function<void(Ui&)> draw;
    };
    const Case cases[] = {
        {"field", 81, 0.14f, [&](Ui& ui) { (void)text_field(ui, 81, text, "Name", 300.0f, 36.0f, 13.0f); }},
        {"area", 82, 0.14f, [&](Ui& ui) { (void)text_area(ui, 82, text, "Notes", 300.0f); }},
        {"library search", gui::widget_id("library-search"), 0.16f,
         [&](Ui& ui) { (void)show_library_toolbar(app, ui, Rect{0, 0, 1200, 200}); }},
    };
    for (const Case& c : cases) {
        // Frames as the window runs them: the interaction layer forgets the
        // focus of what a frame did not draw. The ring fades in over 0.12 s.
        for (int i = 0; i < 8; ++i) {
            ctx.time += 0.05;
            frame([&](Ui& ui) {
                ctx.interaction.begin_frame(ctx.pointer, {}, ctx.time);
                if (i == 0) ui.input().request_focus(c.id);
                c.draw(ui);
                ctx.interaction.end_frame();
            });
        }
        EXPECT_EQ(ctx.interaction.focus(), c.id) << c.name;
        EXPECT_FALSE(vertices_in(accent_tint(theme.contrast, theme.accent_rgb, c.ring_alpha)).empty()) << c.name;
        ctx.interaction.surrender_focus(c.id);
    }
}

// Typing right after a field is asked to take the keyboard: the toolkit's
// editor starts a frame or two later, and what was typed meanwhile is typed
// into it; what was typed before the ask is not.
TEST_F(TextInputsTest, TextTypedWhileAFieldWaitsForItsEditorIsTypedIntoIt) {
    struct Step {
        std::string typed;
        bool ask = false;        // asks the focus for the field this frame
        bool shown = true;       // the field is drawn this frame
    };
    struct Case {
        const char* name;
        bool when_shown;  // asked for a field first drawn next frame
        std::vector<Step> steps;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a panel that opens with its field", true, {{"", true, false}, {"a"}, {"b"}, {""}, {"c"}}, "abc"},
        {"a field shown already", false, {{"", true}, {"x"}, {"y"}, {""}}, "xy"},
        {"the key that asked for it", false, {{"/", true}, {""}, {"q"}, {""}}, "q"},
        {"typing with nothing asked", false, {{"a"}, {"b"}, {""}}, ""},
    };
    const WidgetId id = 91;
    double now = 0.0;
    for (const Case& c : cases) {
        std::string text;
        for (const Step& step : c.steps) {
            std::vector<gui::InputEvent> events;
            if (!step.typed.empty()) events.push_back(gui::InputEvent::text_event(step.typed));
            ctx.pointer.update(events, now);
            ctx.interaction.begin_frame(ctx.pointer, events, now);
            ImGui::GetIO().AddInputCharactersUTF8(step.typed.c_str());
            frame([&](Ui& ui) {
                if (step.ask && c.when_shown) request_text_focus_when_shown(ui, id);
                if (step.ask && !c.when_shown) request_text_focus(ui, id);
                if (step.shown) (void)text_field(ui, id, text, "Link", 300.0f, 34.0f, 12.5f);
            });
            ctx.interaction.end_frame();
            now += 1.0 / 60.0;
        }
        EXPECT_EQ(text, c.text) << c.name;
        // The next case starts without the focus.
        ctx.interaction.surrender_focus(id);
        frame([](Ui&) {});
    }
}

// Characters the toolkit's 16-bit code points cannot hold, typed (each event
// through the step that hands the window's input to the toolkit) or held by
// the text a field edits: what the field gives back is exactly what was
// held and typed.
TEST_F(TextInputsTest, EveryCharacterTypedOrHeldComesBackExactly) {
    ImGuiIO& io = ImGui::GetIO();
    gui::FrameInput::install_key_map(io);
    gui::FrameInput input;
    using gui::InputEvent;
    using gui::Key;
    const auto press = [](Key key) {
        return std::vector<InputEvent>{InputEvent::key_event(key, true, {}), InputEvent::key_event(key, false, {})};
    };
    const auto type = [](const std::string& text) { return std::vector<InputEvent>{InputEvent::text_event(text)}; };
    struct Case {
        const char* name;
        bool area;  // the multi-line box, else the one-line field
        std::string held;
        std::vector<std::vector<InputEvent>> steps;  // one frame's events each
        std::string saved;
    };
    const std::vector<Case> cases = {
        {"a CJK character past U+FFFF and an emoji typed after a name", false, "\u91CE\u5BB6",
         {press(Key::End), type("\U00020BB7"), type("\U0001F525fire")}, "\u91CE\u5BB6\U00020BB7\U0001F525fire"},
        {"a name holding one, edited", false, "\U00020BB7\u91CE\u5BB6\u306E\u97F3",
         {press(Key::End), type(" x")}, "\U00020BB7\u91CE\u5BB6\u306E\u97F3 x"},
        {"Backspace takes the whole character", false, "a",
         {press(Key::End), type("\U0001F525\U0001F525"), press(Key::Backspace)}, "a\U0001F525"},
        {"a description", true, "\U0001F525 ", {press(Key::End), type("\U00020BB7")}, "\U0001F525 \U00020BB7"},
        {"a stand-in's own character, a private-use one and malformed bytes held, one typed", false,
         "\u3400\uE000\xFF \xE2\x80", {press(Key::End), type("\U00020BB7\uF8FF")},
         "\u3400\uE000\xFF \xE2\x80\U00020BB7\uF8FF"},
    };
    const WidgetId id = 95;
    double now = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.held;
        auto run = [&](std::vector<InputEvent> events, bool ask) {
            const std::vector<InputEvent> applied = input.apply(std::move(events), io, {});
            ctx.pointer.update(applied, now);
            ctx.interaction.begin_frame(ctx.pointer, applied, now);
            frame([&](Ui& ui) {
                if (ask) request_text_focus(ui, id);
                if (c.area) (void)text_area(ui, id, text, "", 300.0f);
                else (void)text_field(ui, id, text, "", 300.0f, 34.0f, 12.5f);
            });
            ctx.interaction.end_frame();
            now += 1.0 / 60.0;
        };
        run({}, true);
        for (int i = 0; i < 3; ++i) run({}, false);  // the editor starts
        ASSERT_TRUE(text_editor_active());
        for (const auto& step : c.steps) {
            run(step, false);
            while (input.has_waiting()) run({}, false);
        }
        EXPECT_EQ(text, c.saved);
        ctx.interaction.surrender_focus(id);
        frame([](Ui&) {});
    }
}

}  // namespace
}  // namespace nb
