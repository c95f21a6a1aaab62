#include "ui/standard_alerts.h"

#include <array>
#include <cstring>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "platform/mac_roman.h"

namespace kv {

namespace {

wxString FromMacRoman(const char* message) {
    return message ? wxString::FromUTF8(MacRomanToUtf8(message)) : wxString();
}

wxWindow* AlertParent() {
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    return top != nullptr && top->IsShown() ? top : nullptr;
}

enum class ButtonSet { OkCancel, YesNo, YesNoCancel };

ButtonSet ButtonSetOf(std::uint32_t flags) {
    if (flags & kAlertOkCancel) return ButtonSet::OkCancel;
    if (flags & kAlertYesNo) return ButtonSet::YesNo;
    if (flags & kAlertYesNoCancel) return ButtonSet::YesNoCancel;
    // Callers always name a set; a question without one still needs a way to answer it.
    return ButtonSet::OkCancel;
}

long DialogStyle(ButtonSet set, std::uint32_t flags) {
    long style = wxCENTRE | wxICON_INFORMATION;
    switch (set) {
    case ButtonSet::OkCancel: style |= wxOK | wxCANCEL; break;
    case ButtonSet::YesNo: style |= wxYES_NO; break;
    case ButtonSet::YesNoCancel: style |= wxYES_NO | wxCANCEL; break;
    }
    if (flags & kAlertThirdDefault) {
        // Only the three-button set has an "other" button; the others keep their first default.
        style |= set == ButtonSet::YesNoCancel ? wxNO_DEFAULT : (set == ButtonSet::YesNo ? wxYES_DEFAULT : wxOK_DEFAULT);
    } else if (flags & kAlertSecondDefault) {
        style |= set == ButtonSet::YesNo ? wxNO_DEFAULT : wxCANCEL_DEFAULT;
    } else {
        style |= set == ButtonSet::OkCancel ? wxOK_DEFAULT : wxYES_DEFAULT;
    }
    return style;
}

int ResultOf(ButtonSet set, std::uint32_t flags, int answer) {
    switch (answer) {
    case wxID_OK: return set == ButtonSet::OkCancel ? kAlertOk : -1;
    case wxID_YES: return set == ButtonSet::OkCancel ? -1 : kAlertYes;
    case wxID_NO: return set == ButtonSet::OkCancel ? -1 : kAlertNo;
    case wxID_CANCEL:
        if (set != ButtonSet::YesNo) return kAlertCancel;
        // Yes/No has no Cancel button: this is the cancel key (Escape or the close box),
        // which acts on "No", or on "Yes" when "No" is the default.
        if ((flags & kAlertSecondDefault) && !(flags & kAlertThirdDefault)) return kAlertYes;
        return kAlertNo;
    default: return -1;
    }
}

}  // namespace

void ShowNoteAlert(const char* message) {
    wxMessageDialog dialog(AlertParent(), FromMacRoman(message), wxString(),
                           wxOK | wxCENTRE | wxICON_INFORMATION);
    dialog.ShowModal();
}

int AskAlert(const char* message, std::uint32_t flags) {
    const ButtonSet set = ButtonSetOf(flags);
    wxMessageDialog dialog(AlertParent(), FromMacRoman(message), wxString(), DialogStyle(set, flags));
    return ResultOf(set, flags, dialog.ShowModal());
}

}  // namespace kv
