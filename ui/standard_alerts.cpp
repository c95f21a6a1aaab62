/*
 * Turns a Mac Roman message and alert flags into a modal wxMessageDialog, and the user's answer
 * back into an alert result code. The flags first give a button set; set and flags together then
 * choose the default button and translate the answer.
 */
#include "ui/standard_alerts.h"

#include <array>
#include <cstring>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "platform/mac_roman.h"

namespace kv {

namespace {

// Null gives an empty text, so callers may pass it.
wxString FromMacRoman(const char* message) {
    return message ? wxString::FromUTF8(MacRomanToUtf8(message)) : wxString();
}

// A hidden or absent top window gives null, so the box is never parented to a window the user
// can't see.
wxWindow* AlertParent() {
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    return top != nullptr && top->IsShown() ? top : nullptr;
}

// For example, YesNoCancel with Cancel as default gives wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT
// plus the common bits.
long DialogStyle(AlertButtonSet set, std::uint32_t flags) {
    long style = wxCENTRE | wxICON_INFORMATION;
    switch (set) {
    case AlertButtonSet::OkCancel: style |= wxOK | wxCANCEL; break;
    case AlertButtonSet::YesNo: style |= wxYES_NO; break;
    case AlertButtonSet::YesNoCancel: style |= wxYES_NO | wxCANCEL; break;
    }
    switch (DefaultButtonOf(set, flags)) {
    case AlertButton::Ok: style |= wxOK_DEFAULT; break;
    case AlertButton::Yes: style |= wxYES_DEFAULT; break;
    case AlertButton::No: style |= wxNO_DEFAULT; break;
    case AlertButton::Cancel: style |= wxCANCEL_DEFAULT; break;
    }
    return style;
}

int ResultOf(AlertButtonSet set, std::uint32_t flags, int answer) {
    switch (answer) {
    case wxID_OK: return AlertResultOf(set, flags, AlertButton::Ok);
    case wxID_YES: return AlertResultOf(set, flags, AlertButton::Yes);
    case wxID_NO: return AlertResultOf(set, flags, AlertButton::No);
    // The Cancel button, or the cancel key where there is none.
    case wxID_CANCEL: return AlertResultOf(set, flags, AlertButton::Cancel);
    // Any other modal answer matches no alert button.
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
    // The same set must build the dialog and decode its answer.
    const AlertButtonSet set = ButtonSetOf(flags);
    wxMessageDialog dialog(AlertParent(), FromMacRoman(message), wxString(), DialogStyle(set, flags));
    return ResultOf(set, flags, dialog.ShowModal());
}

}  // namespace kv
