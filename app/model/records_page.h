#pragma once
// A page of sounds read straight from the text the core wrote, without a
// JSON value per member: a library of thousands of sounds sends pages of
// megabytes, most of it waveforms. Each reader answers nothing where it gives
// up, and the caller then takes the general parser's answer instead.
#include <optional>
#include <string_view>
#include <vector>

#include "app/model/records.h"

namespace nb::ui::records_detail {

// A page left as the raw JSON text of a list of sounds.
std::optional<std::vector<Sound>> read_page_text(std::string_view text);

// A page that left the core in parts (json_raw_items).
std::optional<std::vector<Sound>> read_page_parts(const Json& page);

}  // namespace nb::ui::records_detail
