/*
 * Steps stored amounts toward a target by the time passed since they were last asked for, so
 * nothing moves between calls. The amounts sit in one map under a hash of widget id and sub-id,
 * and animate_bool is animate_value with a target of 0 or 1.
 */
#include "platform/gui/animation.h"

#include <algorithm>
#include <cmath>

namespace nb::gui {

std::uint64_t animation_key(std::uint64_t id, std::string_view sub) {
    // FNV-1a over the sub-id, seeded with the widget id.
    std::uint64_t h = 1469598103934665603ull ^ (id * 0x9E3779B97F4A7C15ull);
    for (unsigned char c : sub) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

float AnimationStore::animate_bool(std::uint64_t id, std::string_view sub, bool target, float seconds, double now,
                                   bool* moving) {
    return animate_value(id, sub, target ? 1.0f : 0.0f, seconds, now, moving);
}

float AnimationStore::animate_value(std::uint64_t id, std::string_view sub, float target, float seconds, double now,
                                    bool* moving) {
    target = std::clamp(target, 0.0f, 1.0f);
    const std::uint64_t key = animation_key(id, sub);
    auto [it, inserted] = entries_.try_emplace(key, Entry{target, now});
    Entry& e = it->second;
    if (!inserted) {
        const double dt = std::max(0.0, now - e.at);
        // With 0.2 seconds for the full range and 0.05 seconds passed, the step is 0.25.
        const float step = float(dt / std::max(0.0001, double(seconds)));
        // Stopping exactly at the target is what lets the comparison below report that the
        // movement has ended.
        if (e.value < target) e.value = std::min(target, e.value + step);
        else if (e.value > target) e.value = std::max(target, e.value - step);
        e.at = now;
    }
    if (moving) *moving = e.value != target;
    return e.value;
}

}  // namespace nb::gui
