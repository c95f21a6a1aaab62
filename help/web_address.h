#pragma once
// The one test for the web addresses the program hands to a browser. Addresses come from the
// settings file, so anything that is not plainly an http or https page is refused.
#include <cstddef>
#include <string_view>

namespace kv {

// Longest address accepted; longer text is not an address a user typed.
inline constexpr std::size_t kLongestWebAddress = 2047;

// True for "http://host..." or "https://host..." (scheme in any letter case) made of printable
// ASCII without spaces, that names a host and is at most kLongestWebAddress characters long.
bool IsWebAddress(std::string_view url);

}  // namespace kv
