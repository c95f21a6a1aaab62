#pragma once
// Answers a real GTK file or folder chooser from inside its own modal loop, as a user would:
// picks the given paths, then presses the accept button (or cancel). The dialog is really
// shown; only the clicks are scripted. GTK is reached through the symbols the toolkit has
// loaded already.
#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/timer.h>

class GtkChooserScript {
public:
    static constexpr int kAccept = -3;  // GTK_RESPONSE_ACCEPT
    static constexpr int kCancel = -6;  // GTK_RESPONSE_CANCEL

    // Returns the answer for DialogAnswers: show the dialog (wxID_NONE) and act on it meanwhile.
    // beforeAccept runs once the paths are selected, just before the button is pressed.
    static std::function<int(wxDialog*)> Choose(std::vector<std::string> paths, bool folder = false,
                                                std::function<void()> beforeAccept = {}) {
        return [=](wxDialog* dialog) {
            Start(dialog, paths, folder, kAccept, beforeAccept);
            return wxID_NONE;
        };
    }
    static std::function<int(wxDialog*)> Cancel() {
        return [](wxDialog* dialog) {
            Start(dialog, {}, false, kCancel, {});
            return wxID_NONE;
        };
    }

private:
    using SelectFn = int (*)(void*, const char*);
    using ListFn = void* (*)(void*);
    using LengthFn = unsigned (*)(void*);
    using FreeFullFn = void (*)(void*, void (*)(void*));
    using FreeFn = void (*)(void*);
    using ResponseFn = void (*)(void*, int);

    template <class F>
    static F Symbol(const char* name) {
        void* p = dlsym(RTLD_DEFAULT, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }

    static unsigned SelectedCount(void* chooser) {
        static const auto list = Symbol<ListFn>("gtk_file_chooser_get_filenames");
        static const auto length = Symbol<LengthFn>("g_slist_length");
        static const auto freeFull = Symbol<FreeFullFn>("g_slist_free_full");
        static const auto freeOne = Symbol<FreeFn>("g_free");
        void* names = list(chooser);
        const unsigned n = names ? length(names) : 0;
        if (names) freeFull(names, freeOne);
        return n;
    }

    static void Start(wxDialog* dialog, std::vector<std::string> paths, bool folder, int response,
                      std::function<void()> beforeAccept) {
        auto* timer = new wxTimer;
        auto started = std::chrono::steady_clock::now();
        auto selected = std::make_shared<bool>(false);
        timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
            void* chooser = dialog->GetHandle();
            static const auto respond = Symbol<ResponseFn>("gtk_dialog_response");
            static const auto select = Symbol<SelectFn>("gtk_file_chooser_select_filename");
            static const auto setFolder = Symbol<SelectFn>("gtk_file_chooser_set_current_folder");
            const bool late = std::chrono::steady_clock::now() - started > std::chrono::seconds(10);
            if (response == kCancel || late) {
                if (late) ADD_FAILURE() << "the chooser did not take the paths in time";
                timer->Stop();
                respond(chooser, kCancel);
                timer->CallAfter([timer] { delete timer; });
                return;
            }
            if (!*selected) {
                if (folder && !paths.empty()) setFolder(chooser, paths.front().c_str());
                else
                    for (const std::string& p : paths) select(chooser, p.c_str());
                *selected = true;
                return;
            }
            if (!folder && SelectedCount(chooser) < paths.size()) {
                for (const std::string& p : paths) select(chooser, p.c_str());
                return;  // the folder is still loading
            }
            timer->Stop();
            if (beforeAccept) beforeAccept();
            respond(chooser, kAccept);
            timer->CallAfter([timer] { delete timer; });
        });
        timer->Start(50);
    }
};
