#pragma once
// Animated amounts kept by id: a widget's hover, press or open amount moves
// linearly toward 1 while its condition holds and toward 0 otherwise.
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace nb::gui {

class AnimationStore {
public:
    // The amount under (id, sub) at time `now` (seconds), moving toward
    // `target` over `seconds` (at least 0.0001). An id seen for the first time
    // starts at its target. `moving` tells whether it has not arrived yet.
    float animate_bool(std::uint64_t id, std::string_view sub, bool target, float seconds, double now,
                       bool* moving = nullptr);
    // Same for any target value in 0..1, moving at 1 unit per `seconds`.
    float animate_value(std::uint64_t id, std::string_view sub, float target, float seconds, double now,
                        bool* moving = nullptr);
    // Forgets every amount (a later call starts at its target again).
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        float value = 0.0f;
        double at = 0.0;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
};

// The key of (id, sub) in the store.
std::uint64_t animation_key(std::uint64_t id, std::string_view sub);

}  // namespace nb::gui
