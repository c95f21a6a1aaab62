#include "ui/wx_progress_host.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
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
        const wxString text = message.empty() ? wxString() : FromUtf8(message);
        const bool relabel = !text.empty() && text != m_dialog->GetMessage();
        const bool goOn = m_dialog->Update(v, text);
        if (relabel) FitMessage(text);
        return goOn;
    }

    void Resume() override { m_dialog->Resume(); }

private:
    // The dialog keeps the width of its first message; GTK wraps a longer one onto lines
    // the dialog has no room for, so the name would show cut off. Widen it to the new text.
    void FitMessage(const wxString& text) {
        for (wxWindow* child : m_dialog->GetChildren()) {
            auto* label = dynamic_cast<wxStaticText*>(child);
            if (label == nullptr || label->GetLabel() != text) continue;
            label->InvalidateBestSize();
            const wxSize best = label->GetBestSize();
            if (best.x <= label->GetSize().x) return;
            label->SetMinSize(best);
            m_dialog->Fit();
            m_dialog->Layout();
            return;
        }
    }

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
