#pragma once
// Whether the running system can run this build, in the packed form the start-up check
// compares (0x1049 stands for 10.4.9; values up to 0x103F are refused).
#include <cstdint>
#include <functional>

namespace kv {

inline constexpr std::uint32_t kLowestRefusedSystem = 0x103F;
// What the query answers for a system that is new enough, and for one that is too old.
inline constexpr std::uint32_t kSystemNewEnough = 0x1040;
inline constexpr std::uint32_t kSystemTooOld = 0x1030;

// kSystemNewEnough when the toolkit library (wxWidgets on GTK 3) and the C library the program
// runs with are at least the versions it was built against, else kSystemTooOld; 0 when that
// cannot be told.
std::uint32_t QuerySystemVersion();

constexpr bool SystemVersionAccepted(std::uint32_t packed) { return packed > kLowestRefusedSystem; }

// Tests: answer the query with this function instead; an empty function restores the real one.
void SetSystemVersionQueryForTesting(std::function<std::uint32_t()> query);

}  // namespace kv
