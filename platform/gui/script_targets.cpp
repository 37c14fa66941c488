/*
 * Keeps the last place of each named control in one map that lives as long as the program.
 */
#include "platform/gui/script_targets.h"

#include <map>
#include <string>

namespace nb::gui {

namespace {

// The transparent std::less<> lets a lookup use a string_view without building a string; only
// storing a place makes one.
std::map<std::string, std::pair<float, float>, std::less<>>& targets() {
    static std::map<std::string, std::pair<float, float>, std::less<>> places;
    return places;
}

}  // namespace

bool set_script_target(std::string_view name, float x, float y) {
    auto& places = targets();
    auto it = places.find(name);
    if (it != places.end() && it->second == std::make_pair(x, y)) return false;
    places[std::string(name)] = {x, y};
    return true;
}

std::optional<std::pair<float, float>> script_target(std::string_view name) {
    auto& places = targets();
    auto it = places.find(name);
    if (it == places.end()) return std::nullopt;
    return it->second;
}

}  // namespace nb::gui
