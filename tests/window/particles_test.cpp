// Effect particles: the random sequence, the bursts and their draws, the
// click effects, the cap, and the closed-form drawing.
#include "app/paint/particles.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/look/theme.h"
#include "platform/gui/gui_context.h"
#include "window/painter_fixture.h"

namespace nb {
namespace {

// An app with the theme hook and a fixed clock of 10 s, so that births and ages can be worked out
// exactly. The theme is built from app.settings because the parameter has been moved from by then;
// a test that wants another accent must pass it in here.
App make_app(AppSettings settings = default_app_settings()) {
    AppHooks hooks;
    hooks.build_theme = build_theme;
    App app = new_app(nullptr, std::move(hooks), [] {});
    app.settings = std::move(settings);
    app.theme = build_theme(app.settings);
    app.frame_time = 10.0;
    return app;
}

// The state after `n` draws from a fresh generator.
std::uint64_t state_after(int n) {
    // Since a draw is also the new state, comparing a burst's final state with this one tells how
    // many draws it took without a counter in the generator.
    FxState fx;
    for (int i = 0; i < n; ++i) fx_next_random(fx);
    return fx.rng;
}

TEST(ParticlesTest, TheRandomSequenceIsXorshiftFromTheGoldenRatioSeed) {
    // xorshift64 (13, 7, 17) from 0x9E3779B97F4A7C15, worked out by hand.
    const struct {
        std::uint64_t draw;
        float uniform;
    } expected[] = {
        {0xdc1b77ae0bf34dadull, 0.2989f}, {0x64f0eeb9026e6076ull, 0.9574f}, {0x7b07ce91e5906136ull, 0.5030f},
        {0x305f050c368dcc74ull, 0.2260f}, {0x2ceb16e0a1c54aecull, 0.0268f},
    };
    // Two generators run in step, as fx_uniform takes one draw per call. The table fits the draw
    // modulo 10000, divided by 10000: the fifth draw ends in the decimal digits 0268 and gives
    // 0.0268. A uniform thus stays below 1.
    FxState draws, uniforms;
    for (const auto& e : expected) {
        EXPECT_EQ(fx_next_random(draws), e.draw);
        EXPECT_EQ(draws.rng, e.draw) << "the draw is the new state";
        EXPECT_FLOAT_EQ(fx_uniform(uniforms), e.uniform);
    }
    FxState seeded;
    seeded.rng = 1;
    // From 1, the shift left by 13 makes 8193, the shift right by 7 makes 8257, and that value
    // shifted left by 17 is xored on top. A state of 0 would stay 0 for ever, so a seed must not
    // be 0.
    EXPECT_EQ(fx_next_random(seeded), 1ull ^ (1ull << 13) ^ ((1ull ^ (1ull << 13)) >> 7) ^
                                          ((1ull ^ (1ull << 13) ^ ((1ull ^ (1ull << 13)) >> 7)) << 17));
}

TEST(ParticlesTest, TheListIsTrimmedByItsOldestHundredPastSixHundred) {
    FxState fx;
    for (int i = 0; i < 601; ++i) {
        FxParticle p;
        p.x = float(i);
        fx_push_particle(fx, p);
    }
    EXPECT_EQ(fx.particles.size(), 601u);
    FxParticle newest;
    newest.x = -1;
    // The size is checked before the new particle goes in. The 601st push saw 600 and dropped
    // nothing; this one sees 601, drops x 0 to 99 and appends: 601 - 100 + 1 = 502.
    fx_push_particle(fx, newest);
    ASSERT_EQ(fx.particles.size(), 502u);
    EXPECT_EQ(fx.particles.front().x, 100.0f);
    EXPECT_EQ(fx.particles.back().x, -1.0f);
}

TEST(ParticlesTest, BurstsTakeTheirDrawsInOrder) {
    FxState fx;
    const std::vector<Color32> colors = {Color32{1, 0, 0, 255}, Color32{0, 2, 0, 255}, Color32{0, 0, 3, 255}};
    fx_confetti_burst(fx, 5.0, 100, 200, colors, 7, 1.0f);
    ASSERT_EQ(fx.particles.size(), 7u);
    EXPECT_EQ(fx.rng, state_after(42)) << "six draws a piece";
    // The first piece from the first six uniforms.
    FxState replay;
    float r[6];
    // The order here is that of the burst's own draws: angle, speed, spin, size, birth, life.
    // Swapping two of them in the burst would change the pieces although the count stays at 42.
    for (float& v : r) v = fx_uniform(replay);
    const FxParticle& first = fx.particles[0];
    // Up is negative y. The fan reaches 1.1 radians to each side of it, less than a quarter turn,
    // so vy is negative whatever the draw.
    const float angle = (r[0] - 0.5f) * 2.2f - std::numbers::pi_v<float> / 2;
    const float speed = 160 + 260 * r[1];
    EXPECT_NEAR(first.vx, std::cos(angle) * speed, 1e-3);
    EXPECT_NEAR(first.vy, std::sin(angle) * speed, 1e-3);
    EXPECT_NEAR(first.spin, (r[2] - 0.5f) * 18, 1e-4);
    EXPECT_NEAR(first.size, 4 + 4 * r[3], 1e-4);
    EXPECT_NEAR(first.born, 5.0 + 0.05 * r[4], 1e-6);
    EXPECT_NEAR(first.life, 1.1f + 0.6f * r[5], 1e-5);
    EXPECT_EQ(first.gravity, 520.0f);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(fx.particles[i].color, colors[i % 3]) << "colours in turn, from the first for each burst";
        EXPECT_EQ(fx.particles[i].kind, ParticleKind::Confetti);
        EXPECT_LT(fx.particles[i].vy, 0.0f) << "fanned upward";
    }

    FxState hearts;
    fx_sparkle_burst(hearts, 2.0, 50, 60);
    ASSERT_EQ(hearts.particles.size(), 8u);
    EXPECT_EQ(hearts.rng, state_after(35)) << "five draws a heart spark, none for the ring";
    // The hearts follow each other by 0.02 s, the last at 2.12, and their negative gravity pulls
    // them upward.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(hearts.particles[i].kind, ParticleKind::HeartSpark);
        EXPECT_NEAR(hearts.particles[i].born, 2.0 + 0.02 * i, 1e-9);
        EXPECT_EQ(hearts.particles[i].gravity, -40.0f);
        EXPECT_EQ(hearts.particles[i].color, (Color32{0xFF, 0x45, 0x6C, 255}));
    }
    const FxParticle& ring = hearts.particles[7];
    EXPECT_EQ(ring.kind, ParticleKind::Ring);
    EXPECT_EQ(ring.life, 0.55f);
    EXPECT_EQ(ring.size, 34.0f);
    EXPECT_EQ(ring.born, 2.0);
}

TEST(ParticlesTest, CelebrationsFollowTheSettingsAndTheAccent) {
    App app = make_app();
    fx_celebrate_at(app, 10, 10, 0.8f);
    EXPECT_EQ(app.fx.particles.size(), 28u);
    EXPECT_EQ(app.fx.particles[0].color, app.theme.accent);

    AppSettings quiet = default_app_settings();
    quiet.celebrations = false;
    App off = make_app(quiet);
    fx_celebrate_at(off, 10, 10, 1);
    AppSettings still = default_app_settings();
    still.animation_speed = "off";
    App motionless = make_app(still);
    fx_celebrate_at(motionless, 10, 10, 1);
    EXPECT_TRUE(off.fx.particles.empty());
    EXPECT_TRUE(motionless.fx.particles.empty());

    AppSettings dark = default_app_settings();
    dark.accent_color = "#101010";
    const Theme theme = build_theme(dark);
    // A dark accent is left out, so three colours remain with the partner first; the default
    // accent is kept and makes four.
    EXPECT_EQ(fx_confetti_colors(theme),
              (std::vector<Color32>{theme.partner, Color32{255, 255, 255, 255}, Color32{0xFF, 0xD6, 0x0A, 255}}));
    EXPECT_EQ(fx_confetti_colors(build_theme(default_app_settings())).size(), 4u);
}

// A frame whose input is one primary press at (x, y).
void press_at(gui::GuiContext& ctx, float x, float y) {
    ctx.events = {gui::InputEvent::pointer_button(x, y, gui::PointerButton::Primary, true)};
    // The pointer state is fed from the same events, so that the press and its position agree.
    ctx.pointer.update(ctx.events, ctx.time);
}

TEST(ParticlesTest, ClickEffectsAnswerEveryPrimaryPress) {
    const struct {
        const char* effect;
        const char* accent;
        std::size_t count;
        ParticleKind kind;
    } cases[] = {
        {"ripple", "#0A84FF", 1, ParticleKind::Ring},
        {"sparkle", "#0A84FF", 9, ParticleKind::Spark},
        {"confetti", "#0A84FF", 12, ParticleKind::Confetti},
        {"none", "#0A84FF", 0, ParticleKind::Ring},
        {"fireworks", "#0A84FF", 0, ParticleKind::Ring},
    };
    for (const auto& c : cases) {
        AppSettings settings = default_app_settings();
        settings.click_effect = c.effect;
        settings.celebrations = false;  // the click effect does not depend on it
        App app = make_app(settings);
        gui::GuiContext ctx;
        press_at(ctx, 30, 40);
        spawn_click_effect(app, ctx);
        // The count has to be asserted here: for "none" and for an unknown name the loop below has
        // nothing to look at.
        ASSERT_EQ(app.fx.particles.size(), c.count) << c.effect;
        for (const FxParticle& p : app.fx.particles) {
            EXPECT_EQ(p.kind, c.kind) << c.effect;
            EXPECT_EQ(p.x, 30.0f);
            EXPECT_EQ(p.y, 40.0f);
        }
    }
    // The click ring is white on a dark accent; motion off spawns nothing; a release is no press.
    AppSettings dark = default_app_settings();
    dark.accent_color = "#101010";
    App app = make_app(dark);
    gui::GuiContext ctx;
    press_at(ctx, 1, 1);
    spawn_click_effect(app, ctx);
    ASSERT_EQ(app.fx.particles.size(), 1u);
    EXPECT_EQ(app.fx.particles[0].color, (Color32{255, 255, 255, 255}));
    AppSettings still = default_app_settings();
    still.animation_speed = "off";
    App motionless = make_app(still);
    spawn_click_effect(motionless, ctx);
    EXPECT_TRUE(motionless.fx.particles.empty());
    App released = make_app();
    // Only the events change; the pointer keeps what the press left in it. The empty list
    // therefore shows that a press is looked for in the events themselves.
    ctx.events = {gui::InputEvent::pointer_button(1, 1, gui::PointerButton::Primary, false)};
    spawn_click_effect(released, ctx);
    EXPECT_TRUE(released.fx.particles.empty());
}

using ParticleFrameTest = test::PainterTest;

TEST_F(ParticleFrameTest, TheLookRippleCoversTheWindowAndCelebrates) {
    AppSettings dark = default_app_settings();
    dark.accent_color = "#101010";
    App app = make_app(dark);
    gui::GuiContext ctx;
    press_at(ctx, 100, 50);
    fx_click_ripple(app, ctx);
    ASSERT_EQ(app.fx.particles.size(), 1u + 28u);
    const FxParticle& ripple = app.fx.particles[0];
    EXPECT_EQ(ripple.kind, ParticleKind::Ripple);
    // The size is the diagonal of a 1000 by 800 window, about 1281, so that a circle of that
    // radius reaches the far corner even from a press in the opposite one.
    EXPECT_FLOAT_EQ(ripple.size, std::hypot(1000.0f, 800.0f));
    EXPECT_EQ(ripple.color, app.theme.partner);
    EXPECT_EQ(ripple.life, 0.95f);
    EXPECT_EQ(ripple.x, 100.0f);
    // Without a pointer: the middle of the page content.
    App fresh = make_app();
    // Rect holds edges, not a size: the middle of 200 to 600 is 400, and of 100 to 500 it is 300.
    fresh.content_rect = Rect{200, 100, 600, 500};
    gui::GuiContext no_pointer;
    fx_click_ripple(fresh, no_pointer);
    EXPECT_EQ(fresh.fx.particles[0].x, 400.0f);
    EXPECT_EQ(fresh.fx.particles[0].y, 300.0f);
}

TEST_F(ParticleFrameTest, ExpiredParticlesGoFutureOnesWaitAndDrawingIsClosedForm) {
    App app = make_app();
    gui::GuiContext ctx;
    auto particle = [](double born, float life) {
        FxParticle p;
        p.born = born, p.life = life, p.size = 6, p.color = Color32{255, 0, 0, 255};
        p.kind = ParticleKind::Spark;
        return p;
    };
    app.frame_time = 10.0;
    // At time 10 the ages are 1.0, 0.5 and -0.12 against lives of 0.5, 0.5 and 0.9, so just the
    // first goes. Both 9.5 and 0.5 are exact in binary, which makes the second a true case of
    // equality.
    app.fx.particles = {particle(9.0, 0.5f), particle(9.5, 0.5f), particle(10.12, 0.9f)};
    update_particles(app, ctx);
    ASSERT_EQ(app.fx.particles.size(), 2u) << "an age equal to the life draws one last time";
    // Particles that remain need another frame even without input, so a repaint must have been
    // asked for.
    EXPECT_TRUE(ctx.repaint->deadline());

    // A particle born ahead is kept but not drawn.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    FxState future;
    future.particles = {particle(10.12, 0.9f)};
    // update_particles may already have drawn into this list, so the size is compared with itself
    // and not with zero.
    const int before = fg->VtxBuffer.Size;
    paint_particles(fg, future, 10.0);
    EXPECT_EQ(fg->VtxBuffer.Size, before);

    // The same seed and time give the same vertices, wherever the frames fell.
    FxState a, b;
    const std::vector<Color32> colors = {Color32{255, 255, 255, 255}};
    fx_confetti_burst(a, 0.0, 300, 300, colors, 36, 1.0f);
    fx_sparkle_burst(a, 0.0, 200, 200);
    fx_confetti_burst(b, 0.0, 300, 300, colors, 36, 1.0f);
    fx_sparkle_burst(b, 0.0, 200, 200);
    ImDrawList one(ImGui::GetDrawListSharedData()), two(ImGui::GetDrawListSharedData());
    for (ImDrawList* dl : {&one, &two}) {
        // The reset has to come first, because it empties the clip and texture stacks; one of each
        // is then pushed for the drawing to use. The wide clip keeps the bursts well inside.
        dl->_ResetForNewFrame();
        dl->PushClipRect(ImVec2(-4096, -4096), ImVec2(4096, 4096));
        dl->PushTextureID(nullptr);
    }
    paint_particles(&one, a, 0.4);
    paint_particles(&two, b, 0.4);
    ASSERT_EQ(one.VtxBuffer.Size, two.VtxBuffer.Size);
    // Two empty lists would also compare equal.
    ASSERT_GT(one.VtxBuffer.Size, 0);
    for (int i = 0; i < one.VtxBuffer.Size; ++i) {
        EXPECT_EQ(one.VtxBuffer[i].pos.x, two.VtxBuffer[i].pos.x);
        EXPECT_EQ(one.VtxBuffer[i].col, two.VtxBuffer[i].col);
    }
    // A confetti piece sits where its kinematics put it.
    const FxParticle& piece = a.particles[0];
    // The age counts from the piece's own birth, which its fifth draw puts up to 0.05 s after the
    // burst.
    const float age = float(0.4 - piece.born);
    FxState only;
    only.particles = {piece};
    ImDrawList three(ImGui::GetDrawListSharedData());
    three._ResetForNewFrame();
    three.PushClipRect(ImVec2(-4096, -4096), ImVec2(4096, 4096));
    three.PushTextureID(nullptr);
    paint_particles(&three, only, 0.4);
    float cx = 0, cy = 0;
    int n = 0;
    // Anti-aliased fills add outer vertices of zero alpha. Without them the four corners of the
    // piece remain, and their mean is its centre however far it has spun.
    for (const ImDrawVert& v : three.VtxBuffer) {
        if ((v.col >> 24) == 0) continue;  // the feathered edge
        cx += v.pos.x, cy += v.pos.y, ++n;
    }
    ASSERT_EQ(n, 4);
    EXPECT_NEAR(cx / 4, piece.x + piece.vx * age, 1e-2);
    // Gravity adds half of 520 times the age squared, 41.6 px at an age of 0.4; nothing slows the
    // motion along x.
    EXPECT_NEAR(cy / 4, piece.y + piece.vy * age + 0.5f * 520 * age * age, 1e-2);
}

}  // namespace
}  // namespace nb
