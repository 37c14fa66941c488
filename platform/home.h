#pragma once
#include <string>
#include <string_view>

namespace nb::platform {

// The user's home folder: "USERPROFILE", then "HOME", then the password
// database's entry for this user, then "/". A variable counts when it is set,
// even to an empty value.
std::string home_dir();

// Joins two path components with "/" the way a path join does: an empty base
// gives the component alone, and an absolute component replaces the base.
std::string join_path(std::string_view base, std::string_view component);

}  // namespace nb::platform
