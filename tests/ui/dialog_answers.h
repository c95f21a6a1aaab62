#pragma once
// Answers the modal dialogs a test expects, in order, and records what was shown.
// A dialog that nobody expected is recorded and closed with wxID_CANCEL, so a test never hangs.
// An answer may return wxID_NONE to let the dialog really show (and act on it meanwhile).
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

struct ShownDialog {
    std::string className;   // wx class name, e.g. "wxMessageDialog"
    std::string message;     // message boxes only
    std::string caption;
    long style = 0;          // message boxes only
    wxWindow* parent = nullptr;
    std::string yesLabel, noLabel, okLabel, cancelLabel;
};

class DialogAnswers : public wxModalDialogHook {
public:
    using Answer = std::function<int(wxDialog*)>;

    DialogAnswers() {
        Register();
        ++LiveCount();
    }
    ~DialogAnswers() override {
        --LiveCount();
        Unregister();
        EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " expected dialog(s) never shown";
    }

    // Answers the next dialog with a fixed button id.
    void Expect(int id) {
        m_answers.push_back([id](wxDialog*) { return id; });
    }
    // Answers the next dialog with a function that may act on it first.
    void Expect(Answer answer) { m_answers.push_back(std::move(answer)); }

    const std::vector<ShownDialog>& shown() const { return m_shown; }
    std::size_t unexpected() const { return m_unexpected; }

    // How many answer scripts are in force; with none, UnexpectedDialogGuard closes every dialog.
    static int& LiveCount() {
        static int count = 0;
        return count;
    }

protected:
    int Enter(wxDialog* dialog) override {
        // A dialog that is being shown for real passes here again from its base class.
        for (const auto& [shown, depth] : m_live)
            if (shown == dialog) {
                ++m_live[dialog];
                return wxID_NONE;
            }
        ShownDialog d;
        d.className = wxString(dialog->GetClassInfo()->GetClassName()).utf8_string();
        d.parent = dialog->GetParent();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            d.message = box->GetMessage().utf8_string();
            d.caption = box->GetTitle().utf8_string();
            d.style = box->GetMessageDialogStyle();
            d.yesLabel = box->GetYesLabel().utf8_string();
            d.noLabel = box->GetNoLabel().utf8_string();
            d.okLabel = box->GetOKLabel().utf8_string();
            d.cancelLabel = box->GetCancelLabel().utf8_string();
        } else {
            d.caption = dialog->GetTitle().utf8_string();
        }
        m_shown.push_back(d);
        if (m_answers.empty()) {
            ++m_unexpected;
            ADD_FAILURE() << "unexpected dialog " << d.className << ": \"" << d.message << "\"";
            return wxID_CANCEL;
        }
        Answer answer = std::move(m_answers.front());
        m_answers.pop_front();
        const int id = answer(dialog);
        if (id == wxID_NONE) m_live[dialog] = 1;
        return id;
    }
    void Exit(wxDialog* dialog) override {
        const auto it = m_live.find(dialog);
        if (it != m_live.end() && --it->second == 0) m_live.erase(it);
    }

private:
    std::deque<Answer> m_answers;
    std::vector<ShownDialog> m_shown;
    std::size_t m_unexpected = 0;
    std::map<wxDialog*, int> m_live;  // dialogs shown for real, by nesting depth
};

// Installed by the test main for the whole program: a modal dialog that comes while no test
// expects any fails that test and is closed at once, instead of waiting for a click forever.
class UnexpectedDialogGuard : public wxModalDialogHook {
public:
    UnexpectedDialogGuard() { Register(); }
    ~UnexpectedDialogGuard() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        if (DialogAnswers::LiveCount() > 0) return wxID_NONE;
        wxString text = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) text += ": " + box->GetMessage();
        ADD_FAILURE() << "a dialog nobody expected: " << text.utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};
