#include "platform/standard_alerts.h"

namespace kv {

AlertButtonSet ButtonSetOf(std::uint32_t flags) {
    if (flags & kAlertOkCancel) return AlertButtonSet::OkCancel;
    if (flags & kAlertYesNo) return AlertButtonSet::YesNo;
    if (flags & kAlertYesNoCancel) return AlertButtonSet::YesNoCancel;
    return AlertButtonSet::OkCancel;
}

AlertButton DefaultButtonOf(AlertButtonSet set, std::uint32_t flags) {
    const AlertButton first = set == AlertButtonSet::OkCancel ? AlertButton::Ok : AlertButton::Yes;
    if (flags & kAlertThirdDefault) {
        // Only the three-button set has an "other" button; the others keep their first default.
        return set == AlertButtonSet::YesNoCancel ? AlertButton::No : first;
    }
    if (flags & kAlertSecondDefault) return set == AlertButtonSet::YesNo ? AlertButton::No : AlertButton::Cancel;
    return first;
}

int AlertResultOf(AlertButtonSet set, std::uint32_t flags, AlertButton pressed) {
    const bool okCancel = set == AlertButtonSet::OkCancel;
    switch (pressed) {
    case AlertButton::Ok: return okCancel ? kAlertOk : -1;
    case AlertButton::Yes: return okCancel ? -1 : kAlertYes;
    case AlertButton::No: return okCancel ? -1 : kAlertNo;
    case AlertButton::Cancel:
        if (set != AlertButtonSet::YesNo) return kAlertCancel;
        // The cancel key acts on "No", or on "Yes" when "No" is the default.
        if ((flags & kAlertSecondDefault) && !(flags & kAlertThirdDefault)) return kAlertYes;
        return kAlertNo;
    }
    return -1;
}

}  // namespace kv
