// The settings file: where it lives, what it holds, and how a damaged one is read.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "settings/settings_store.h"
#include "ui/dialog_answers.h"
#include "ui/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string Str(const wxString& s) { return s.utf8_string(); }

class SettingsStoreTest : public testing::Test {
protected:
    fs::path ConfigFile() const { return Str(SettingsFilePath()); }
    void WriteConfig(const std::string& body) { TempHome::WriteAll(ConfigFile(), body); }
    StoredSettings Load(ServiceFlags flags = {true, true}) {
        StoredSettings s;
        LoadSettings(s, flags);
        return s;
    }
    TempHome m_home;
};

TEST_F(SettingsStoreTest, FileLivesInTheXdgConfigFolder) {
    EXPECT_EQ(ConfigFile(), m_home.home() / ".config" / "Korvanto.conf");
    setenv("XDG_CONFIG_HOME", (m_home.root() / "cfg").c_str(), 1);
    EXPECT_EQ(ConfigFile(), m_home.root() / "cfg" / "Korvanto.conf");
}

TEST_F(SettingsStoreTest, FirstStartGivesDefaultsWithoutAMessageAndSavesThem) {
    ASSERT_FALSE(fs::exists(m_home.home() / ".config"));
    DialogAnswers answers;  // nothing expected
    StoredSettings s = Load({false, false});
    EXPECT_EQ(s.processType, kProcessMidi0);
    EXPECT_EQ(Str(s.saveFolder), m_home.home().string());
    EXPECT_EQ(Str(s.defaultOpenDir), m_home.home().string());
    EXPECT_EQ(s.windowX, 100);
    EXPECT_EQ(s.windowY, 100);
    EXPECT_EQ(s.windowWidth, 620);
    EXPECT_EQ(s.windowHeight, 400);
    EXPECT_FALSE(s.saveInSourceFolder);
    EXPECT_FALSE(s.overwriteFiles);
    EXPECT_EQ(Str(s.websiteUrl), kDefaultWebsiteUrl);
    EXPECT_EQ(Str(s.updateHost), kDefaultUpdateHost);

    SaveSettings(s);
    ASSERT_TRUE(fs::exists(ConfigFile())) << "~/.config is made when missing";
    EXPECT_EQ(fs::status(ConfigFile().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(answers.shown().empty());
}

TEST_F(SettingsStoreTest, EveryKeyIsWrittenInOrderUnderGeneral) {
    StoredSettings s;
    s.saveFolder = "/tmp";
    SaveSettings(s);
    const std::string text = TempHome::ReadAll(ConfigFile());
    const std::vector<std::string> keys = {
        "ProcessType=", "SaveFolder=", "DefaultOpenDirectory=", "WindowXPos=", "WindowYPos=",
        "WindowWidth=", "WindowHeight=", "SaveInSourecFolder=", "OverwriteFiles=", "SoundFont=",
        "WebsiteUrl=", "DownloadPageUrl=", "LameDownloadUrl=", "UpdateHost="};
    std::size_t at = text.find("[General]");
    ASSERT_NE(at, std::string::npos) << text;
    for (const std::string& key : keys) {
        const std::size_t next = text.find("\n" + key, at);
        ASSERT_NE(next, std::string::npos) << key << " missing or out of order in\n" << text;
        at = next + 1;
    }
    EXPECT_NE(text.find("\nProcessType=0\n"), std::string::npos);
    EXPECT_NE(text.find("\nWindowWidth=620\n"), std::string::npos);
    EXPECT_NE(text.find("\nOverwriteFiles=0\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, ValuesSurviveASaveAndALoad) {
    const fs::path folder = m_home.root() / "out $HOME dir";
    fs::create_directories(folder);
    StoredSettings s;
    s.processType = kProcessMp3;
    s.saveFolder = wxString::FromUTF8(folder.string());
    s.defaultOpenDir = wxString::FromUTF8("/music/äöü \"quoted\" #1;x");
    s.windowX = -3000;
    s.windowY = 5000;
    s.windowWidth = 900;
    s.windowHeight = 700;
    s.saveInSourceFolder = true;
    s.overwriteFiles = true;
    s.soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    s.websiteUrl = "https://home.example/";
    s.downloadPageUrl = "https://home.example/get";
    s.lameDownloadUrl = "https://lame.example/dl";
    s.updateHost = "127.0.0.1:8080";
    SaveSettings(s);

    StoredSettings back;
    back.windowX = 1;  // loaded values replace what the caller had
    LoadSettings(back, {true, true});
    EXPECT_EQ(back.processType, s.processType);
    EXPECT_EQ(back.saveFolder, s.saveFolder);
    EXPECT_EQ(back.defaultOpenDir, s.defaultOpenDir);
    EXPECT_EQ(back.windowX, s.windowX);
    EXPECT_EQ(back.windowY, s.windowY);
    EXPECT_EQ(back.windowWidth, s.windowWidth);
    EXPECT_EQ(back.windowHeight, s.windowHeight);
    EXPECT_TRUE(back.saveInSourceFolder);
    EXPECT_TRUE(back.overwriteFiles);
    EXPECT_EQ(back.soundFont, s.soundFont);
    EXPECT_EQ(back.websiteUrl, s.websiteUrl);
    EXPECT_EQ(back.downloadPageUrl, s.downloadPageUrl);
    EXPECT_EQ(back.lameDownloadUrl, s.lameDownloadUrl);
    EXPECT_EQ(back.updateHost, s.updateHost);
}

TEST_F(SettingsStoreTest, MissingKeysKeepWhatTheCallerSet) {
    WriteConfig("[General]\nProcessType=1\n");
    StoredSettings s;
    s.windowX = 7;
    s.windowHeight = 555;
    s.overwriteFiles = true;
    LoadSettings(s, {});
    EXPECT_EQ(s.processType, 1);
    EXPECT_EQ(s.windowX, 7);
    EXPECT_EQ(s.windowHeight, 555);
    EXPECT_TRUE(s.overwriteFiles);
}

struct FormatCase {
    const char* stored;  // nullptr: no key
    bool mp3;
    bool synthesizer;
    int loaded;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << (c.stored ? c.stored : "none"); }
};

class StoredFormatTest : public SettingsStoreTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(StoredFormatTest, FallsBackWhenTheServicesAreMissing) {
    const FormatCase& c = GetParam();
    WriteConfig(c.stored ? std::string("[General]\nProcessType=") + c.stored + "\n" : "[General]\n");
    EXPECT_EQ(Load({c.mp3, c.synthesizer}).processType, c.loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, StoredFormatTest,
    testing::Values(FormatCase{nullptr, true, true, 0}, FormatCase{"0", false, false, 0},
                    FormatCase{"1", false, false, 1}, FormatCase{"2", true, true, 2},
                    FormatCase{"2", true, false, 1}, FormatCase{"3", true, true, 3},
                    FormatCase{"3", false, true, 2}, FormatCase{"3", false, false, 1},
                    FormatCase{"3", true, false, 3},
                    // kept as stored (shown and run as MIDI Format 1 by the window)
                    FormatCase{"7", false, false, 7}, FormatCase{"-1", true, true, -1},
                    // unreadable: the default
                    FormatCase{"three", true, true, 0}, FormatCase{"3x", true, true, 0},
                    FormatCase{"", true, true, 0}, FormatCase{"99999999999", true, true, 0},
                    FormatCase{"2.5", true, true, 0}),
    [](const testing::TestParamInfo<FormatCase>& info) { return "case" + std::to_string(info.index); });

struct FolderCase {
    const char* name;
    std::string (*value)(const TempHome&);
    bool message;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class StoredSaveFolderTest : public SettingsStoreTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(StoredSaveFolderTest, OnlyAnExistingFolderIsKept) {
    const FolderCase& c = GetParam();
    fs::create_directories(m_home.root() / "music");
    TempHome::WriteAll(m_home.root() / "a-file", "x");
    const std::string value = c.value(m_home);
    WriteConfig("[General]\nSaveFolder=" + value + "\n");
    DialogAnswers answers;
    if (c.message) answers.Expect(wxID_OK);
    const StoredSettings s = Load();
    if (c.message) {
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].message, kSaveFolderMissingMessage);
        EXPECT_EQ(answers.shown()[0].caption, "Korvanto");
        EXPECT_EQ(answers.shown()[0].style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
        EXPECT_EQ(Str(s.saveFolder), m_home.home().string());
    } else {
        EXPECT_TRUE(answers.shown().empty());
        EXPECT_EQ(Str(s.saveFolder), value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, StoredSaveFolderTest,
    testing::Values(
        FolderCase{"Existing", [](const TempHome& h) { return (h.root() / "music").string(); }, false},
        FolderCase{"Deleted", [](const TempHome& h) { return (h.root() / "gone").string(); }, true},
        FolderCase{"AFile", [](const TempHome& h) { return (h.root() / "a-file").string(); }, true},
        FolderCase{"Empty", [](const TempHome&) { return std::string(); }, true},
        FolderCase{"Relative", [](const TempHome&) { return std::string("."); }, true}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, DeletedSaveFolderIsReplacedByHomeInTheSavedFile) {
    WriteConfig("[General]\nSaveFolder=" + (m_home.root() / "gone").string() + "\n");
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    StoredSettings s = Load();
    SaveSettings(s);
    const std::string text = TempHome::ReadAll(ConfigFile());
    EXPECT_NE(text.find("SaveFolder=" + m_home.home().string() + "\n"), std::string::npos) << text;
}

TEST_F(SettingsStoreTest, WronglyTypedValuesKeepTheirDefaults) {
    WriteConfig(
        "[General]\nWindowXPos=left\nWindowYPos=12abc\nWindowWidth=4294967296\nWindowHeight=\n"
        "SaveInSourecFolder=maybe\nOverwriteFiles=2\nWebsiteUrl=javascript:alert(1)\n"
        "DownloadPageUrl=file:///etc/passwd\nLameDownloadUrl=http://ok.example/lame\n"
        "UpdateHost=evil.example/../x\n");
    const StoredSettings s = Load();
    EXPECT_EQ(s.windowX, 100);
    EXPECT_EQ(s.windowY, 100);
    EXPECT_EQ(s.windowWidth, 620);
    EXPECT_EQ(s.windowHeight, 400);
    EXPECT_FALSE(s.saveInSourceFolder);
    EXPECT_FALSE(s.overwriteFiles);
    EXPECT_EQ(Str(s.websiteUrl), kDefaultWebsiteUrl);
    EXPECT_EQ(Str(s.downloadPageUrl), kDefaultDownloadPageUrl);
    EXPECT_EQ(Str(s.lameDownloadUrl), "http://ok.example/lame");
    EXPECT_EQ(Str(s.updateHost), kDefaultUpdateHost);
}

TEST_F(SettingsStoreTest, BooleansInTheirUsualSpellings) {
    WriteConfig("[General]\nSaveInSourecFolder= true \nOverwriteFiles=On\n");
    StoredSettings s = Load();
    EXPECT_TRUE(s.saveInSourceFolder);
    EXPECT_TRUE(s.overwriteFiles);
    WriteConfig("[General]\nSaveInSourecFolder=0\nOverwriteFiles=no\n");
    s.saveInSourceFolder = s.overwriteFiles = true;
    LoadSettings(s, {});
    EXPECT_FALSE(s.saveInSourceFolder);
    EXPECT_FALSE(s.overwriteFiles);
}

TEST_F(SettingsStoreTest, BinaryGarbageGivesDefaultsWithoutABox) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk += char((i * 7919 + 13) & 0xFF);
    junk += "\n[General\nProcessType\n=\n[[[]]]\n\\\n\"\n";
    WriteConfig(junk);
    DialogAnswers answers;
    const StoredSettings s = Load();
    EXPECT_EQ(s.processType, 0);
    EXPECT_EQ(s.windowWidth, 620);
    EXPECT_TRUE(answers.shown().empty());
    SaveSettings(s);  // and the damaged file can be written over
    StoredSettings again;
    LoadSettings(again, {});
    EXPECT_EQ(again.windowWidth, 620);
}

// Lines the toolkit's own parser trips over; their neighbours are still read.
TEST_F(SettingsStoreTest, MalformedLinesAreLeftOutAndTheRestIsRead) {
    const char* const cases[] = {
        "=1\n[General]\nProcessType=1\n",
        " = x\n[General]\nProcessType=1\n",
        "#c\r=x\n[General]\nProcessType=1\n",
        "[General]\nProcessType=1\n[General]\nWindowWidth=700\n",
        "[General]\nProcessType=1\n[Other]\n[General] \nWindowWidth=700\n",
        "[General]\nProcessType=1\n[]\nWindowWidth=9\n[General/..]\n=\n[..]\n[General]\nWindowWidth=700\n",
        "[General]\r\nProcessType=1\r\nk\"=[[kk/k [#\\\r\nWindowWidth=700\r\n",
    };
    for (const char* text : cases) {
        WriteConfig(text);
        const StoredSettings s = Load();
        EXPECT_EQ(s.processType, 1) << text;
        if (std::string(text).find("700") != std::string::npos) {
            EXPECT_EQ(s.windowWidth, 700) << text;
        }
        SaveSettings(s);
        const StoredSettings again = Load();
        EXPECT_EQ(again.processType, 1) << text;
        EXPECT_EQ(again.windowWidth, s.windowWidth) << text;
    }
}

// Random text built from the characters that matter to the file format: loading and saving
// must never reach the toolkit's assertions (the test main turns each into a failure).
TEST_F(SettingsStoreTest, RandomTextNeverTripsTheParser) {
    const char* const pieces[] = {"[", "]", "=", "\\", "\"", "\n", "\r", " ", "\t", "#", ";", "/", ".",
                                  "$", "a", "\xC3", "\xFF", "General", "ProcessType", "[General]", "[a/b]",
                                  "..", "=3"};
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int n = int(next() % 40);
        for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
        WriteConfig(text);
        StoredSettings s;
        LoadSettings(s, {true, true});
        s.saveFolder = "/tmp";
        SaveSettings(s);
        StoredSettings again;
        LoadSettings(again, {true, true});
        EXPECT_EQ(again.saveFolder, "/tmp");
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "input: " << testing::PrintToString(text);
            break;
        }
    }
}

TEST_F(SettingsStoreTest, AFileOfManyGroupsIsStillRead) {
    std::string text;
    for (int i = 0; text.size() < (900 << 10); ++i) text += "[g" + std::to_string(i) + "]\nk=1\n";
    WriteConfig(text + "[General]\nProcessType=1\n");
    EXPECT_EQ(Load().processType, 1);
}

TEST_F(SettingsStoreTest, AGroupOfManyKeysIsStillRead) {
    std::string text = "[General]\n";
    for (int i = 0; text.size() < (900 << 10); ++i) text += "k" + std::to_string(i) + "=1\n";
    WriteConfig(text + "ProcessType=1\n");
    EXPECT_EQ(Load().processType, 1);
}

TEST_F(SettingsStoreTest, AnOversizedFileIsNotRead) {
    WriteConfig("[General]\nProcessType=1\n" + std::string(2 << 20, '#') + "\n");
    EXPECT_EQ(Load().processType, 0);
}

TEST_F(SettingsStoreTest, AnUnwritableFileIsNotReported) {
    // The configuration folder is a plain file, so nothing can be created under it.
    TempHome::WriteAll(m_home.root() / "blocked", "x");
    setenv("XDG_CONFIG_HOME", (m_home.root() / "blocked").c_str(), 1);
    DialogAnswers answers;
    StoredSettings s;
    s.saveFolder = "/tmp";
    SaveSettings(s);
    EXPECT_TRUE(answers.shown().empty());
    EXPECT_FALSE(fs::is_directory(m_home.root() / "blocked"));
}

}  // namespace
