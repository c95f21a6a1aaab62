#pragma once
// The standard alerts: a note with one button, and a question whose buttons, default button and
// result the flags say. This part decides; the window's alert boxes (ui/standard_alerts.h) show
// them with the toolkit, and the engine's messages ask through the same flags.
#include <cstdint>

namespace kv {

// Flags of a question: one button set, and optionally which button is the default.
constexpr std::uint32_t kAlertOkCancel = 0x10;
constexpr std::uint32_t kAlertYesNo = 0x20;
constexpr std::uint32_t kAlertYesNoCancel = 0x40;
constexpr std::uint32_t kAlertSecondDefault = 0x80;
constexpr std::uint32_t kAlertThirdDefault = 0x100;
// Any of these makes a message a question.
constexpr std::uint32_t kAlertButtonSets = kAlertOkCancel | kAlertYesNo | kAlertYesNoCancel;

// The answers of a question.
constexpr int kAlertOk = 1;
constexpr int kAlertYes = 2;
constexpr int kAlertCancel = 3;
constexpr int kAlertNo = 4;

enum class AlertButtonSet { OkCancel, YesNo, YesNoCancel };
enum class AlertButton { Ok, Yes, No, Cancel };

// The set the flags name; callers always name one, and a question without one still needs a way
// to answer it (OK/Cancel).
AlertButtonSet ButtonSetOf(std::uint32_t flags);
// The button that Return presses.
AlertButton DefaultButtonOf(AlertButtonSet set, std::uint32_t flags);
// The answer for the button pressed; Cancel in the Yes/No set, which has no such button, is the
// cancel key (Escape or the close box). -1 for a button the set does not have.
int AlertResultOf(AlertButtonSet set, std::uint32_t flags, AlertButton pressed);

}  // namespace kv
