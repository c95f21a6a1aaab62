#include "ui/standard_alerts.h"

#include <array>
#include <cstring>

#include <wx/app.h>
#include <wx/msgdlg.h>

namespace {

// Upper half of the Mac Roman character set.
constexpr std::array<char32_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

wxString FromMacRoman(const char* message) {
    wxString text;
    if (message == nullptr) return text;
    for (const char* p = message; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        text += wxUniChar(byte < 0x80 ? char32_t(byte) : kMacRomanHigh[byte - 0x80]);
    }
    return text;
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
