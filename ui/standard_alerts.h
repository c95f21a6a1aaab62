#pragma once
// Modal note and question boxes for the engine's messages and the update check.
#include <cstdint>

namespace kv {

constexpr std::uint32_t kAlertOkCancel = 0x10;
constexpr std::uint32_t kAlertYesNo = 0x20;
constexpr std::uint32_t kAlertYesNoCancel = 0x40;
constexpr std::uint32_t kAlertSecondDefault = 0x80;
constexpr std::uint32_t kAlertThirdDefault = 0x100;

constexpr int kAlertOk = 1;
constexpr int kAlertYes = 2;
constexpr int kAlertCancel = 3;
constexpr int kAlertNo = 4;

// message: 8-bit Mac Roman text.
void ShowNoteAlert(const char* message);
int AskAlert(const char* message, std::uint32_t flags);

}  // namespace kv
