#pragma once
// What the model keeps of the look kit. The theme and the effect particles are
// built and drawn by the kit; the model only stores them and replaces them
// whole.
#include <cstdint>
#include <vector>

namespace nb {

// A colour as the painter takes it: 8-bit RGBA with premultiplied alpha
// (every colour channel is at most the alpha). Transparent is all zero.

struct Color32 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    // The colour as one word with r in the lowest byte: the opaque #FF456C
    // is 0xff6c45ff.
    constexpr std::uint32_t word() const {
        return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) | (std::uint32_t(a) << 24);
    }
    static constexpr Color32 from_word(std::uint32_t w) {
        return Color32{std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
    }
    bool operator==(const Color32&) const = default;
};

// Three bytes without alpha.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};


// No roundness makes a corner rounder than this.
inline constexpr float kMaxCornerRadius = 60.0f;
// The colours and measures derived from the settings (built by the look kit's
// `build_theme`); everything that draws reads it, the model only stores it and
// replaces it whole.
struct Theme {
    Color32 text;
    Color32 text2;
    Color32 text3;
    Color32 text4;
    Color32 surface0;  // the window's flat background
    Color32 surface1;
    Color32 surface2;
    Color32 surface3;
    Color32 surface4;
    Color32 surface5;  // between surface0 and surface1
    Color32 accent;
    float contrast = 1.0f;
    float motion_speed = 1.0f;   // 0: motion off
    float card_lift = -2.0f;     // px at full hover, negative is up
    float control_lift = -1.0f;  // px at full hover
    float press_scale = 0.975f;
    float card_size = 190.0f;    // px
    float tint_alpha = 0.0f;
    float text_size = 14.0f;     // pt; the zoom is text_size / 14
    float roundness = 1.0f;
    float density = 1.0f;
    float glass_opacity = 0.82f;
    float accent_glow = 0.45f;
    Color32 partner;
    Rgb accent_rgb;   // before contrast scaling
    Rgb partner_rgb;  // before contrast scaling
    bool animated_background = false;
    bool floating = true;
    bool accent_gradient = true;
    bool spotlight = true;

    bool operator==(const Theme&) const = default;
};

enum class ParticleKind : std::uint8_t { Ring, Spark, Confetti, HeartSpark, Ripple };

// One effect particle. Its motion is closed-form from its birth, so it keeps
// no state from frame to frame.
struct FxParticle {
    float x = 0.0f;  // spawn position, window points
    float y = 0.0f;
    float vx = 0.0f;  // initial velocity, points per second (y grows downwards)
    float vy = 0.0f;
    double born = 0.0;     // seconds; may lie a little ahead (staggered bursts)
    float gravity = 0.0f;  // points per second², negative floats up
    float life = 0.0f;     // seconds
    Color32 color;
    float size = 0.0f;  // by kind
    float spin = 0.0f;  // confetti: radians per second; heart spark: sway phase
    ParticleKind kind = ParticleKind::Ring;
    bool operator==(const FxParticle&) const = default;
};

struct FxState {
    std::vector<FxParticle> particles;  // oldest first
    std::uint64_t rng = 0;              // the generator's state; 0 is replaced on the first draw
};

// The look of a notice, in this order.
enum class NoticeKind { Info, Success, Warning, Error };

}  // namespace nb
