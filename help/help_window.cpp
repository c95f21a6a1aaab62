/*
 * Shows a resource document, preferring the user's own application and falling back to a
 * wxHtmlWindow in a frame. The fallback is built only when the document was found but the launch
 * failed, using the path filled in by that attempt. Inside it, clicks on fragment links scroll the
 * view, while other links go through OpenUrl.
 */
#include "help/help_window.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/html/htmlwin.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "help/help_documents.h"

namespace kv {

namespace {

// Links inside the document move within it; web addresses go to the browser when there is
// one, and only those that pass IsWebAddress.
class DocumentView final : public wxHtmlWindow {
public:
    explicit DocumentView(wxWindow* parent) : wxHtmlWindow(parent, wxID_ANY) {}

    void OnLinkClicked(const wxHtmlLinkInfo& link) override {
        const wxString href = link.GetHref();
        if (href.StartsWith("#")) {
            wxHtmlWindow::OnLinkClicked(link);
            return;
        }
        (void)OpenUrl(href.utf8_string());
    }
};

}  // namespace

DocumentWindow::DocumentWindow(wxWindow* parent, const std::filesystem::path& document, const wxString& title)
    : wxFrame(parent, wxID_ANY, title) {
    // The frame owns the view as its child and deletes it, so m_view needs no cleanup.
    m_view = new DocumentView(this);
    m_view->LoadFile(wxFileName(wxString::FromUTF8(document.native())));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_view, 1, wxEXPAND);
    SetSizer(sizer);
    const wxRect screen = wxDisplay(parent ? parent : this).GetClientArea();
    // Capped at nine tenths of the usable screen: at normal scaling, a width of 800 gives 720
    // instead of 760.
    SetSize(std::min(FromDIP(760), screen.width * 9 / 10), std::min(FromDIP(720), screen.height * 9 / 10));
    CentreOnScreen();
}

DocumentWindow* ShowResourceDocument(wxWindow* parent, const std::wstring& name, const wxString& title) {
    std::filesystem::path path;
    switch (OpenResourceDocument(name, &path)) {
        case DocumentOpening::Opened: return nullptr;
        case DocumentOpening::Missing:
            wxMessageBox(wxString::Format("The document %s is missing from this installation.", wxString(name)),
                         "Korvanto", wxOK | wxICON_WARNING | wxCENTRE, parent);
            return nullptr;
        case DocumentOpening::LaunchFailed: break;
    }
    // The frame destroys itself when closed, so callers must not delete the returned pointer.
    auto* window = new DocumentWindow(parent, path, title);
    window->Show();
    return window;
}

}  // namespace kv
