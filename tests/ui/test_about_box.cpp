// The About box as GTK shows it: name, version, what Korvanto does, its licence, and the
// libraries the program is linked with, each with its licence. Which libraries the program
// really links is asked of ldd. Saves shots/about_box.png for review.
#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

#include "audio/lame_loader.h"
#include "ui/about_box.h"
#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"

namespace frame_test {
namespace {

// The GTK about dialog, reached through the symbols the toolkit has loaded.
class GtkAboutDialog {
public:
    static constexpr int kResponseClose = -7;

    // The about dialog among the toolkit's top-level windows, or nullptr.
    static void* Find() {
        struct List {
            void* data;
            List* next;
            List* prev;
        };
        static const auto toplevels = Symbol<List* (*)()>("gtk_window_list_toplevels");
        static const auto freeList = Symbol<void (*)(List*)>("g_list_free");
        static const auto aboutType = Symbol<std::size_t (*)()>("gtk_about_dialog_get_type");
        static const auto isA = Symbol<int (*)(void*, std::size_t)>("g_type_check_instance_is_a");
        List* all = toplevels();
        void* found = nullptr;
        for (List* l = all; l && !found; l = l->next)
            if (isA(l->data, aboutType())) found = l->data;
        freeList(all);
        return found;
    }
    static std::string Text(void* dialog, const char* getter) {
        const auto get = Symbol<const char* (*)(void*)>(getter);
        const char* text = get ? get(dialog) : nullptr;
        return text ? text : "";
    }
    static bool Visible(void* dialog) { return Symbol<int (*)(void*)>("gtk_widget_get_visible")(dialog) != 0; }
    static void* TransientFor(void* dialog) { return Symbol<void* (*)(void*)>("gtk_window_get_transient_for")(dialog); }
    static void Close(void* dialog) { Symbol<void (*)(void*, int)>("gtk_dialog_response")(dialog, kResponseClose); }

private:
    template <class F>
    static F Symbol(const char* name) {
        void* p = dlsym(RTLD_DEFAULT, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The files the process has mapped, one a line, as the kernel lists them.
std::string MappedFiles() {
    std::ifstream in("/proc/self/maps");
    std::string files;
    for (std::string line; std::getline(in, line);)
        if (const auto slash = line.find('/'); slash != std::string::npos) files += line.substr(slash) + "\n";
    return files;
}

struct Credited {
    const char* soname;  // as the loader names the library's file
    const char* name;    // as the About box names it
    const char* licence;
};
constexpr Credited kCredited[] = {
    {"libwx_baseu-3.2.so", "wxWidgets", "wxWindows Library Licence"},
    {"libfluidsynth.so", "FluidSynth", "LGPL-2.1-or-later"},
    {"libsndfile.so", "libsndfile", "LGPL-2.1-or-later"},
    {"libmp3lame.so", "LAME", "LGPL-2.0-or-later"},
    {"libcurl.so", "libcurl", "curl licence (MIT-style)"},
    {"libglib-2.0.so", "GLib", "LGPL-2.1-or-later"},
};

void SaveShot(void* dialog) {
    // The dialog's window as the screen shows it.
    using WindowFn = void* (*)(void*);
    using OriginFn = int (*)(void*, int*, int*);
    using SizeFn = int (*)(void*);
    auto* window = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"))(dialog);
    ASSERT_NE(window, nullptr);
    int x = 0, y = 0;
    reinterpret_cast<OriginFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"))(window, &x, &y);
    const int w = reinterpret_cast<SizeFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_width"))(window);
    const int h = reinterpret_cast<SizeFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_height"))(window);
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    wxBitmap shot(w, h);
    {
        wxScreenDC screen;
        wxMemoryDC memory(shot);
        ASSERT_TRUE(memory.Blit(0, 0, w, h, &screen, x, y));
    }
    fs::create_directories(KV_TEST_SHOTS);
    const fs::path file = fs::path(KV_TEST_SHOTS) / "about_box.png";
    ASSERT_TRUE(shot.ConvertToImage().SaveFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG));
}

TEST_F(FrameTest, AboutBoxNamesTheProgramItsLicenceAndTheLinkedLibraries) {
    OpenFrame();
    DialogAnswers answers;  // no message box
    Menu(wxID_ABOUT);
    void* about = nullptr;
    for (int i = 0; i < 100 && !(about && GtkAboutDialog::Visible(about)); ++i) {
        Pump();
        wxMilliSleep(10);
        about = GtkAboutDialog::Find();
    }
    ASSERT_NE(about, nullptr) << "no About box";
    EXPECT_TRUE(GtkAboutDialog::Visible(about));
    EXPECT_EQ(GtkAboutDialog::TransientFor(about), static_cast<void*>(m_frame->GetHandle()));

    EXPECT_EQ(GtkAboutDialog::Text(about, "gtk_about_dialog_get_program_name"), "Korvanto");
    EXPECT_EQ(GtkAboutDialog::Text(about, "gtk_about_dialog_get_version"), "1.0.2");
    EXPECT_NE(GtkAboutDialog::Text(about, "gtk_about_dialog_get_copyright").find("Velmora"), std::string::npos);
    const std::string licence = GtkAboutDialog::Text(about, "gtk_about_dialog_get_license");
    EXPECT_NE(licence.find("GNU General Public License"), std::string::npos) << licence;
    EXPECT_NE(licence.find("either version 3 of the License, or (at your\noption) any later version"),
              std::string::npos) << licence;

    const std::vector<std::string> comments = Lines(GtkAboutDialog::Text(about, "gtk_about_dialog_get_comments"));
    ASSERT_GE(comments.size(), 5u);
    EXPECT_EQ(comments[0], "Converts Standard MIDI Files to MIDI format 0 or 1, or to AIFF, MP3, WAV, FLAC, Ogg Vorbis or Opus, many at a time.");
    EXPECT_EQ(comments[2], "Licence: GNU General Public License, version 3 or later (GPL-3.0-or-later)");
    EXPECT_EQ(comments[4], "Built with:");
    const std::vector<std::string> listed(comments.begin() + 5, comments.end());

    // Exactly the libraries the process has mapped now that the box is up (the ones linked,
    // and those loaded at run time to build it), each as "Name 1.2.3: licence".
    const std::string maps = MappedFiles();
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    std::vector<std::string> expected;
    for (const Credited& c : kCredited)
        if (maps.find(c.soname) != std::string::npos) expected.push_back(c.name);
    std::vector<std::string> names;
    for (const std::string& line : listed) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(([A-Za-z]+) ([0-9]+(\.[0-9]+)+): (.+))"))) << line;
        names.push_back(m[1]);
        for (const Credited& c : kCredited)
            if (m[1] == c.name) {
                EXPECT_EQ(m[4], c.licence) << line;
            }
    }
    EXPECT_EQ(names, expected) << maps;
    EXPECT_GE(names.size(), 5u) << "wxWidgets, FluidSynth, libsndfile, LAME and libcurl at least";

    SaveShot(about);
    GtkAboutDialog::Close(about);
    for (int i = 0; i < 20 && GtkAboutDialog::Find(); ++i) {
        Pump();
        wxMilliSleep(10);
    }
    EXPECT_EQ(GtkAboutDialog::Find(), nullptr) << "Close left the About box open";
}

// LAME is credited only when the encoder's loader finds it, even if another library pulled
// it into the process.
TEST_F(FrameTest, AboutBoxCreditsLameOnlyWhenTheEncoderFindsIt) {
    auto named = [](const LameSearch& search) {
        std::vector<std::string> names;
        for (const LibraryCredit& c : LinkedLibraryCredits(search)) names.push_back(c.name);
        return names;
    };
    const std::vector<std::string> without = named({{"libkv-no-such-lame.so.0"}, {}});
    const std::vector<std::string> with = named(DefaultLameSearch());
    EXPECT_EQ(std::count(without.begin(), without.end(), "LAME"), 0);
    EXPECT_EQ(std::count(with.begin(), with.end(), "LAME"), 1);
    EXPECT_EQ(with.size(), without.size() + 1);
}

}  // namespace
}  // namespace frame_test
