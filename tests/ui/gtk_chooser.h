#pragma once
// Answers a real GTK file or folder chooser from inside its own modal loop, as a user would:
// picks the given paths, then presses the accept button (or cancel). The dialog is really
// shown; only the clicks are scripted. GTK is reached through the symbols the toolkit has
// loaded already.
#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/weakref.h>

class GtkChooserScript {
public:
    static constexpr int kAccept = -3;  // GTK_RESPONSE_ACCEPT
    static constexpr int kCancel = -6;  // GTK_RESPONSE_CANCEL

    // Returns the answer for DialogAnswers: show the dialog (wxID_NONE) and act on it meanwhile.
    // Files: opens the folder and selects all it shows (the chooser picks several files only
    // that way), waiting until `count` are selected. beforeAccept runs just before the button.
    static std::function<int(wxDialog*)> ChooseAllIn(std::string folder, unsigned count,
                                                     std::function<void()> beforeAccept = {}) {
        return [=](wxDialog* dialog) {
            Start(dialog, folder, count, kAccept, beforeAccept);
            return wxID_NONE;
        };
    }
    // Single files: opens the file's folder and selects it.
    static std::function<int(wxDialog*)> ChooseFile(std::string file) {
        return [=](wxDialog* dialog) {
            Start(dialog, file.substr(0, file.rfind('/')), 1, kAccept, {}, file);
            return wxID_NONE;
        };
    }
    // Folders: opens the folder and accepts it.
    static std::function<int(wxDialog*)> ChooseFolder(std::string folder) { return ChooseAllIn(folder, 0); }
    static std::function<int(wxDialog*)> Cancel() {
        return [](wxDialog* dialog) {
            Start(dialog, {}, 0, kCancel, {});
            return wxID_NONE;
        };
    }

private:
    using PathFn = int (*)(void*, const char*);
    using ListFn = void* (*)(void*);
    using VoidFn = void (*)(void*);
    using LengthFn = unsigned (*)(void*);
    using FreeFullFn = void (*)(void*, void (*)(void*));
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
        static const auto freeOne = Symbol<VoidFn>("g_free");
        void* names = list(chooser);
        const unsigned n = names ? length(names) : 0;
        if (names) freeFull(names, freeOne);
        return n;
    }

    static std::string SelectedFile(void* chooser) {
        using NameFn = char* (*)(void*);
        static const auto name = Symbol<NameFn>("gtk_file_chooser_get_filename");
        static const auto freeOne = Symbol<VoidFn>("g_free");
        char* text = name(chooser);
        std::string out = text ? text : "";
        if (text) freeOne(text);
        return out;
    }

    static void Start(wxDialog* dialog, std::string folder, unsigned count, int response,
                      std::function<void()> beforeAccept, std::string file = {}) {
        auto* timer = new wxTimer;
        const wxWeakRef<wxDialog> alive(dialog);
        const auto started = std::chrono::steady_clock::now();
        auto opened = std::make_shared<bool>(false);
        auto finish = [timer] {
            timer->Stop();
            timer->CallAfter([timer] { delete timer; });
        };
        timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
            if (!alive) return finish();
            if (!alive->IsModal()) return;  // not up yet
            void* chooser = alive->GetHandle();
            static const auto respond = Symbol<ResponseFn>("gtk_dialog_response");
            static const auto setFolder = Symbol<PathFn>("gtk_file_chooser_set_current_folder");
            static const auto selectAll = Symbol<VoidFn>("gtk_file_chooser_select_all");
            const bool late = std::chrono::steady_clock::now() - started > std::chrono::seconds(10);
            if (response == kCancel || late) {
                if (late) ADD_FAILURE() << "the chooser did not take the files in time";
                respond(chooser, kCancel);
                return finish();
            }
            if (!*opened) {
                setFolder(chooser, folder.c_str());
                *opened = true;
                return;
            }
            // A folder chooser answers with the folder it shows, which GTK changes asynchronously.
            if (count == 0 && file.empty() && SelectedFile(chooser) != folder) {
                setFolder(chooser, folder.c_str());
                return;
            }
            if (SelectedCount(chooser) < count || (!file.empty() && SelectedFile(chooser) != file)) {
                static const auto select = Symbol<PathFn>("gtk_file_chooser_select_filename");
                // again until the folder has loaded
                if (file.empty()) selectAll(chooser);
                else select(chooser, file.c_str());
                return;
            }
            if (beforeAccept) beforeAccept();
            respond(chooser, kAccept);
            finish();
        });
        timer->Start(50);
    }
};
