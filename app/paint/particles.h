#pragma once
// Effect particles over the whole window: the click effects, the heart
// sparks of a new favourite, the confetti of new sounds and the ripple of an
// applied look. All kinds live in the App's one list; each frame drops the
// expired ones and draws the rest from their birth in closed form, so a
// seed and a time always give the same picture.
#include <cstdint>
#include <span>
#include <vector>

#include "app/model/app.h"

struct ImDrawList;

namespace nb {
namespace gui {
struct GuiContext;
}

// The list is trimmed by its oldest 100 once it holds more than this.
inline constexpr std::size_t kMaxParticles = 600;
inline constexpr std::size_t kParticleTrim = 100;

// One draw of the xorshift generator (a state of 0 is replaced first).
std::uint64_t fx_next_random(FxState& fx);
// A uniform number in [0, 1) in steps of 0.0001 from the next draw.
float fx_uniform(FxState& fx);

void fx_push_particle(FxState& fx, const FxParticle& particle);

// `count` confetti pieces fanned upward from (x, y), colours in turn.
void fx_confetti_burst(FxState& fx, double now, float x, float y, std::span<const Color32> colors, int count,
                       float speed_scale);
// Seven heart sparks 20 ms apart and a ring: a new favourite.
void fx_sparkle_burst(FxState& fx, double now, float x, float y);

// The accent (left out when dark), the partner, white and #FFD60A.
std::vector<Color32> fx_confetti_colors(const Theme& theme);

// Confetti of floor(36 × scale) pieces when celebrations are on and motion is not off.
void fx_celebrate_at(App& app, float x, float y, float scale);
// A ripple as large as the window's diagonal at the pointer (the page's
// centre without one), then confetti there.
void fx_click_ripple(App& app, gui::GuiContext& ctx);
// The clickEffect setting's effect at a primary press of this frame.
void spawn_click_effect(App& app, gui::GuiContext& ctx);
// Drops expired particles, draws the others above everything and asks for
// the next frame while any remain.
void update_particles(App& app, gui::GuiContext& ctx);

// Draws the living particles at `now` into `painter` (no list changes).
void paint_particles(ImDrawList* painter, const FxState& fx, double now);

}  // namespace nb
