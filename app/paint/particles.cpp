/*
 * Spawns short-lived effect particles into the FxState list and paints them above the window. The
 * burst functions take their jitter from the state's own generator, fix position, velocity, birth
 * and life once, and hand each particle to fx_push_particle. Nothing moves a particle after that:
 * paint_one works out its pose from its age. The functions that take the App read theme, settings
 * and frame time from it. update_particles removes what has expired before it paints, while
 * paint_particles only reads the list.
 */
#include "app/paint/particles.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/look/theme.h"
#include "app/paint/glows.h"
#include "platform/gui/gui_context.h"

namespace nb {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;
constexpr Rgb kHeartRed{0xFF, 0x45, 0x6C};
constexpr Rgb kConfettiGold{0xFF, 0xD6, 0x0A};

constexpr float kRingLife = 0.55f;
constexpr float kRingSize = 34.0f;
constexpr float kRippleLife = 0.95f;
constexpr float kConfettiGravity = 520.0f;
constexpr int kCelebrationPieces = 36;
constexpr int kClickConfettiPieces = 12;
// Slows the pieces only, since the count is passed separately: speeds of 160 to 420 become 72 to
// 189.
constexpr float kClickConfettiScale = 0.45f;
// Goes through fx_celebrate_at, which applies it to both count and speed: floor(36 × 0.8) gives 28
// pieces.
constexpr float kClickRippleConfettiScale = 0.8f;

Color32 faded(Color32 c, float f) { return fade_color_if(true, c, f); }

FxParticle ring_at(double now, float x, float y, Color32 color) {
    FxParticle p;
    p.x = x, p.y = y, p.born = now, p.life = kRingLife, p.size = kRingSize, p.color = color;
    p.kind = ParticleKind::Ring;
    return p;
}

// Throws nine sparks around the full circle. `colors` must not be empty, because its size is the
// divisor that picks each spark's colour.
void spark_burst(FxState& fx, double now, float x, float y, std::span<const Color32> colors) {
    for (int k = 0; k < 9; ++k) {
        const float r1 = fx_uniform(fx), r2 = fx_uniform(fx), r3 = fx_uniform(fx), r4 = fx_uniform(fx);
        // The sparks sit 40° apart and the jitter adds less than 29°, so neighbours never swap
        // places or coincide.
        const float angle = 2.0f * kPi * float(k) / 9.0f + 0.5f * r1;
        const float speed = 70.0f + 90.0f * r2;
        FxParticle p;
        p.x = x, p.y = y;
        p.vx = std::cos(angle) * speed, p.vy = std::sin(angle) * speed;
        p.born = now, p.gravity = 60.0f, p.life = 0.5f + 0.25f * r4, p.size = 3.0f + 3.5f * r3;
        p.color = colors[std::size_t(k) % colors.size()];
        p.kind = ParticleKind::Spark;
        fx_push_particle(fx, p);
    }
}

std::optional<std::pair<float, float>> pointer_of(const gui::GuiContext& ctx) {
    if (!ctx.pointer.has_position()) return std::nullopt;
    return std::make_pair(ctx.pointer.x(), ctx.pointer.y());
}

void paint_one(ImDrawList* painter, const FxParticle& p, float age) {
    // t runs from 0 at birth to 1 at the end of life and u is what remains. `life` must be above
    // zero.
    const float t = std::clamp(age / p.life, 0.0f, 1.0f);
    const float u = 1.0f - t;
    const float px = p.x + p.vx * age;
    // y grows downward, so a positive gravity pulls down, and the −40 of the heart sparks lifts
    // them.
    const float py = p.y + p.vy * age + 0.5f * p.gravity * age * age;
    switch (p.kind) {
        case ParticleKind::Ring: {
            const float radius = p.size * ease_out(t) + 6.0f;
            painter->AddCircleFilled(ImVec2(p.x, p.y), radius, faded(p.color, 0.1f * u).word());
            painter->AddCircle(ImVec2(p.x, p.y), radius, faded(p.color, 0.75f * u).word(), 0, 0.5f + 2.0f * u);
            break;
        }
        case ParticleKind::Spark: {
            const float half = (1.0f - 0.6f * t) * p.size;
            const ImU32 c = faded(p.color, u).word();
            painter->AddLine(ImVec2(px - half, py), ImVec2(px + half, py), c, 1.4f);
            painter->AddLine(ImVec2(px, py - half), ImVec2(px, py + half), c, 1.4f);
            painter->AddCircleFilled(ImVec2(px, py), 0.32f * half, faded(opaque(kWhite), u).word());
            break;
        }
        case ParticleKind::Confetti: {
            const float a = p.spin * age;
            // The width swings between 35 % and 100 % of the size as the piece turns, which looks
            // like tumbling yet never shows it edge-on.
            const float w = p.size * (0.35f + 0.65f * std::fabs(std::cos(1.3f * a)));
            const float h = 0.55f * p.size;
            const float ca = std::cos(a), sa = std::sin(a);
            auto corner = [&](float cx, float cy) { return ImVec2(px + cx * ca - cy * sa, py + cx * sa + cy * ca); };
            // Full colour for the first 70 % of the life, then a linear fade: at t = 0.85 half of
            // it is left.
            const Color32 c = t < 0.7f ? p.color : faded(p.color, (1.0f - t) / 0.3f);
            painter->AddQuadFilled(corner(-w, -h), corner(w, -h), corner(w, h), corner(-w, h), c.word());
            break;
        }
        case ParticleKind::HeartSpark: {
            const float k = std::clamp(3.0f * t, 0.0f, 1.0f);
            const float km = k - 1.0f;
            // An ease with overshoot over the first third of the life: the heart starts at 0.6 of
            // its size, peaks near 1.04 and settles at 1.
            const float s = p.size * (0.6f + 0.4f * (1.0f + 2.70158f * km * km * km + 1.70158f * km * km));
            const float cx = px + 4.0f * std::sin(6.0f * age + p.spin);
            const ImU32 c = faded(p.color, 1.0f - t * t).word();
            // Two circles for the lobes and a triangle for the tip make up the heart, all placed
            // relative to the swaying cx.
            painter->AddCircleFilled(ImVec2(cx - 0.48f * s, py - 0.25f * s), 0.55f * s, c);
            painter->AddCircleFilled(ImVec2(cx + 0.48f * s, py - 0.25f * s), 0.55f * s, c);
            painter->AddTriangleFilled(ImVec2(cx - s, py - 0.05f * s), ImVec2(cx + s, py - 0.05f * s),
                                       ImVec2(cx, py + 1.05f * s), c);
            break;
        }
        case ParticleKind::Ripple: {
            const float radius = p.size * ease_out(t) + 10.0f;
            paint_radial_glow(painter, p.x, p.y, 0.9f * radius, faded(p.color, 0.18f * u * u));
            // A wide faint stroke, thinning from 27 to 1, lies under the crisp one of width 2;
            // both share one radius.
            painter->AddCircle(ImVec2(p.x, p.y), radius, faded(p.color, 0.2f * u).word(), 0, 26.0f * u + 1.0f);
            painter->AddCircle(ImVec2(p.x, p.y), radius, faded(p.color, 0.8f * u).word(), 0, 2.0f);
            break;
        }
    }
}

}  // namespace

std::uint64_t fx_next_random(FxState& fx) {
    // Zero must be replaced because xorshift maps it to itself and would return 0 forever; from
    // any other state zero is never reached.
    std::uint64_t s = fx.rng == 0 ? kSeed : fx.rng;
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    fx.rng = s;
    return s;
}

float fx_uniform(FxState& fx) { return float(fx_next_random(fx) % 10000) / 10000.0f; }

void fx_push_particle(FxState& fx, const FxParticle& particle) {
    // The check comes before the push, so the list can reach 601 entries; the next push then cuts
    // it to 501 and adds its own. Entries are in order of insertion, so the front holds the
    // oldest.
    if (fx.particles.size() > kMaxParticles)
        fx.particles.erase(fx.particles.begin(), fx.particles.begin() + kParticleTrim);
    fx.particles.push_back(particle);
}

void fx_confetti_burst(FxState& fx, double now, float x, float y, std::span<const Color32> colors, int count,
                       float speed_scale) {
    // Leaves before any random draw, so an empty palette does not advance the generator, and the
    // modulo below never divides by zero.
    if (colors.empty()) return;
    for (int i = 0; i < count; ++i) {
        const float r1 = fx_uniform(fx), r2 = fx_uniform(fx), r3 = fx_uniform(fx);
        const float r4 = fx_uniform(fx), r5 = fx_uniform(fx), r6 = fx_uniform(fx);
        // −π/2 points up on the screen; the fan reaches 1.1 radians to either side, with r1 = 0.5
        // going straight up.
        const float angle = (r1 - 0.5f) * 2.2f - kPi / 2.0f;
        const float speed = (160.0f + 260.0f * r2) * speed_scale;
        FxParticle p;
        p.x = x, p.y = y;
        p.vx = std::cos(angle) * speed, p.vy = std::sin(angle) * speed;
        // Births are spread over up to 50 ms ahead of `now`. Such a piece has a negative age at
        // first and waits in the list undrawn.
        p.born = now + 0.05 * double(r5);
        p.gravity = kConfettiGravity;
        p.life = 1.1f + 0.6f * r6;
        p.size = 4.0f + 4.0f * r4;
        p.spin = (r3 - 0.5f) * 18.0f;
        p.color = colors[std::size_t(i) % colors.size()];
        p.kind = ParticleKind::Confetti;
        fx_push_particle(fx, p);
    }
}

// Neither the motion speed nor the celebrations setting is consulted here, unlike in
// fx_celebrate_at.
void fx_sparkle_burst(FxState& fx, double now, float x, float y) {
    const Color32 red = opaque(kHeartRed);
    for (int i = -3; i <= 3; ++i) {
        const float r1 = fx_uniform(fx), r2 = fx_uniform(fx), r3 = fx_uniform(fx);
        const float r4 = fx_uniform(fx), r5 = fx_uniform(fx);
        // Steps of 0.32 radians spread the hearts to 0.96 on either side of straight up; the
        // jitter of at most 0.1 each way keeps them in order.
        const float angle = float(i) * 0.32f - kPi / 2.0f + (r1 - 0.5f) * 0.2f;
        const float speed = 50.0f + 60.0f * r2;
        FxParticle p;
        p.x = x, p.y = y;
        p.vx = std::cos(angle) * speed, p.vy = std::sin(angle) * speed;
        p.born = now + 0.02 * double(i + 3);
        p.gravity = -40.0f;
        p.life = 0.9f + 0.3f * r4;
        p.size = 5.0f + 4.0f * r3;
        p.spin = (r5 - 0.5f) * 2.0f;
        p.color = red;
        p.kind = ParticleKind::HeartSpark;
        fx_push_particle(fx, p);
    }
    fx_push_particle(fx, ring_at(now, x, y, red));
}

// Gives three or four colours and so is never empty, which spark_burst relies on.
std::vector<Color32> fx_confetti_colors(const Theme& theme) {
    std::vector<Color32> colors;
    if (!is_dark_rgb(theme.accent_rgb)) colors.push_back(theme.accent);
    colors.push_back(theme.partner);
    colors.push_back(opaque(kWhite));
    colors.push_back(opaque(kConfettiGold));
    return colors;
}

void fx_celebrate_at(App& app, float x, float y, float scale) {
    if (!app.settings.celebrations || app.theme.motion_speed == 0.0f) return;
    const std::vector<Color32> colors = fx_confetti_colors(app.theme);
    fx_confetti_burst(app.fx, app.frame_time, x, y, colors, int(std::floor(float(kCelebrationPieces) * scale)), scale);
}

void fx_click_ripple(App& app, gui::GuiContext& ctx) {
    if (app.theme.motion_speed == 0.0f) return;
    const ImVec2 size = ImGui::GetCurrentContext() ? ImGui::GetMainViewport()->Size : ImVec2(0, 0);
    float x = 0.0f, y = 0.0f;
    if (auto at = pointer_of(ctx)) {
        std::tie(x, y) = *at;
    } else {
        x = (app.content_rect.min_x + app.content_rect.max_x) * 0.5f;
        y = (app.content_rect.min_y + app.content_rect.max_y) * 0.5f;
    }
    FxParticle ripple;
    ripple.x = x, ripple.y = y, ripple.born = app.frame_time, ripple.life = kRippleLife;
    // The window's diagonal is the longest distance from a point inside it to a corner. Without an
    // ImGui context the size is 0, which leaves just the fixed 10 that paint_one adds to the
    // radius.
    ripple.size = std::hypot(size.x, size.y);
    ripple.color = is_dark_rgb(app.theme.accent_rgb) ? app.theme.partner : app.theme.accent;
    ripple.kind = ParticleKind::Ripple;
    fx_push_particle(app.fx, ripple);
    fx_celebrate_at(app, x, y, kClickRippleConfettiScale);
}

void spawn_click_effect(App& app, gui::GuiContext& ctx) {
    if (app.theme.motion_speed == 0.0f) return;
    // However many primary presses one frame holds, they start a single effect, at the pointer's
    // current position.
    const bool pressed = std::any_of(ctx.events.begin(), ctx.events.end(), [](const gui::InputEvent& e) {
        return e.kind == gui::InputEvent::Kind::PointerButton && e.pressed && e.button == gui::PointerButton::Primary;
    });
    const auto at = pointer_of(ctx);
    if (!pressed || !at) return;
    const auto [x, y] = *at;
    const std::string& effect = app.settings.click_effect;
    if (effect == "confetti") {
        const std::vector<Color32> colors = fx_confetti_colors(app.theme);
        fx_confetti_burst(app.fx, app.frame_time, x, y, colors, kClickConfettiPieces, kClickConfettiScale);
    } else if (effect == "ripple") {
        const Color32 color = is_dark_rgb(app.theme.accent_rgb) ? opaque(kWhite) : app.theme.accent;
        fx_push_particle(app.fx, ring_at(app.frame_time, x, y, color));
    } else if (effect == "sparkle") {
        const std::vector<Color32> colors = fx_confetti_colors(app.theme);
        spark_burst(app.fx, app.frame_time, x, y, colors);
    }
}

void paint_particles(ImDrawList* painter, const FxState& fx, double now) {
    if (!painter) return;
    for (const FxParticle& p : fx.particles) {
        // The subtraction is done in double and only the small difference is narrowed, so a long
        // running time costs no precision.
        const float age = float(now - p.born);
        if (age >= 0.0f) paint_one(painter, p, age);
    }
}

void update_particles(App& app, gui::GuiContext& ctx) {
    const double now = app.frame_time;
    std::erase_if(app.fx.particles, [now](const FxParticle& p) { return float(now - p.born) > p.life; });
    // Returning here ends the chain of repaint requests; otherwise an idle window would keep
    // drawing frames.
    if (app.fx.particles.empty()) return;
    paint_particles(ImGui::GetForegroundDrawList(), app.fx, now);
    ctx.request_repaint();
}

}  // namespace nb
