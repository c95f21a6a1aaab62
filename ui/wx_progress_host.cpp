#include "ui/wx_progress_host.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/window.h>

namespace {

wxString FromUtf8(const std::string& s) {
    return wxString::FromUTF8(s.data(), s.size());
}

class WxProgressDisplay final : public ProgressDisplay {
public:
    WxProgressDisplay(wxWindow* parent, const ProgressRequest& request)
        // The gauge needs a range of at least one; values are clamped into it below.
        : m_maximum(std::max(1, request.maximum)),
          m_dialog(std::make_unique<wxProgressDialog>(
              FromUtf8(request.title), FromUtf8(request.message), m_maximum, parent,
              (request.canAbort ? wxPD_CAN_ABORT : 0) | wxPD_APP_MODAL | wxPD_AUTO_HIDE)) {}

    bool Update(int value, const std::string& message) override {
        const int v = std::clamp(value, 0, m_maximum);
        return m_dialog->Update(v, message.empty() ? wxString() : FromUtf8(message));
    }

    void Resume() override { m_dialog->Resume(); }

private:
    int m_maximum;
    std::unique_ptr<wxProgressDialog> m_dialog;
};

class WxProgressHost final : public ProgressHost {
public:
    explicit WxProgressHost(wxWindow* parent) : m_parent(parent) {}

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        return std::make_unique<WxProgressDisplay>(m_parent, request);
    }

    bool AskYesNo(const std::string& text, const std::string& caption) override {
        return wxMessageBox(FromUtf8(text), FromUtf8(caption), wxYES_NO | wxICON_QUESTION) == wxYES;
    }

    void ShowMessage(const std::string& text, const std::string& caption) override {
        wxMessageBox(FromUtf8(text), FromUtf8(caption), wxOK | wxCENTRE);
    }

private:
    wxWindow* m_parent;
};

}  // namespace

std::unique_ptr<ProgressHost> MakeWxProgressHost(wxWindow* parent) {
    return std::make_unique<WxProgressHost>(parent);
}
