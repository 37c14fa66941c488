// The gallery's effect particles: every kind bursting at fixed frames from
// the generator's own start, so frame 89 always shows the same picture.
// "NB_GALLERY_PARTICLES=cap" keeps the list at its cap instead (the
// benchmark's load).
#include <cstdlib>
#include <string>
#include <vector>

#include "app/paint/particles.h"
#include "gallery.h"
#include "platform/gui/gui_context.h"

namespace nb {
namespace {

// Pieces a frame while the list is kept full: the cap's 600 live about 1.4 s.
constexpr int kCapBurst = 12;

bool keep_at_cap() {
    const char* v = std::getenv("NB_GALLERY_PARTICLES");
    return v && std::string(v) == "cap";
}

void draw_particles(Gallery& g, const Rect& area) {
    const Rect body = gallery_section_body(g, area, "Effect particles");
    App& app = g.app;
    const double now = app.frame_time;
    const float w = body.width(), h = body.height();
    auto at = [&](float fx, float fy) { return std::pair{body.min_x + w * fx, body.min_y + h * fy}; };
    const std::vector<Color32> colors = fx_confetti_colors(app.theme);
    if (keep_at_cap()) {
        const auto [x, y] = at(float(g.ctx.frame % 7) / 7.0f + 0.07f, 0.8f);
        fx_confetti_burst(app.fx, now, x, y, colors, kCapBurst, 1.0f);
        gallery_probe(g, "particles-live", float(app.fx.particles.size()), 0);
        return;
    }
    switch (g.ctx.frame) {
        case 50: {
            const auto [x, y] = at(0.25f, 0.75f);
            fx_confetti_burst(app.fx, now, x, y, colors, 36, 1.0f);
            break;
        }
        case 60: {
            FxParticle ripple;
            std::tie(ripple.x, ripple.y) = at(0.75f, 0.3f);
            ripple.born = now, ripple.life = 0.95f, ripple.size = 0.35f * w, ripple.color = app.theme.accent;
            ripple.kind = ParticleKind::Ripple;
            fx_push_particle(app.fx, ripple);
            break;
        }
        case 70: {
            const auto [x, y] = at(0.25f, 0.3f);
            fx_sparkle_burst(app.fx, now, x, y);
            gallery_probe(g, "hearts", x, y);
            break;
        }
        case 80: {
            const auto [x, y] = at(0.75f, 0.75f);
            FxParticle ring;
            ring.x = x, ring.y = y, ring.born = now, ring.life = 0.55f, ring.size = 34, ring.color = app.theme.accent;
            ring.kind = ParticleKind::Ring;
            fx_push_particle(app.fx, ring);
            break;
        }
        default: break;
    }
}

}  // namespace

void gallery_particle_sections(std::vector<GallerySection>& out) {
    out.push_back({"particles", "Effect particles", draw_particles});
}

}  // namespace nb
