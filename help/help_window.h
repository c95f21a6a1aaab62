#pragma once
// The program's own window for its documents, for a desktop without an application that
// opens them (no xdg-open, no browser).
#include <filesystem>
#include <string>

#include <wx/frame.h>

class wxHtmlWindow;

namespace kv {

class DocumentWindow : public wxFrame {
public:
    DocumentWindow(wxWindow* parent, const std::filesystem::path& document, const wxString& title);
    wxHtmlWindow* View() const { return m_view; }

private:
    wxHtmlWindow* m_view = nullptr;
};

// Opens the resources folder's document in the user's application, or where there is none in
// a DocumentWindow (returned; null otherwise); a missing document is said in a note.
DocumentWindow* ShowResourceDocument(wxWindow* parent, const std::wstring& name, const wxString& title);

}  // namespace kv
