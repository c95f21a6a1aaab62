// The settings file: where it lives, what it holds, and how a damaged one is read.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "help/web_address.h"
#include "settings/settings_store.h"
#include "ui/dialog_answers.h"
#include "ui/temp_home.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;
using Id = SettingId;

// Checks the settings store through the real file in a temporary home folder. A test either writes
// raw text to the file or fills a Settings and saves it, then loads it again and compares the
// values. Where it matters, the list of rejected entries is compared too, since that list is how a
// load reports a bad value. Tests that create a DialogAnswers also expect that no message was
// shown. The file is the only link between a save and the next load, so a test must write it
// before loading.
std::string Str(const wxString& s) { return s.utf8_string(); }

// googletest builds a fresh fixture for each test, so m_home is new each time and no settings file
// carries over from one test to the next.
class SettingsStoreTest : public testing::Test {
protected:
    // The path is asked for on every call and not kept, so a test may change XDG_CONFIG_HOME
    // halfway and WriteConfig follows to the new place.
    fs::path ConfigFile() const { return Str(SettingsFilePath()); }
    void WriteConfig(const std::string& body) { TempHome::WriteAll(ConfigFile(), body); }
    // Drops the list of rejections; a test that needs it calls LoadSettings itself. Both services
    // count as present by default, so a stored format is not lowered unless the test asks for
    // that.
    Settings Load(ServiceFlags flags = {true, true}) { return LoadSettings(flags).values; }
    TempHome m_home;
};

TEST_F(SettingsStoreTest, FileLivesInTheXdgConfigFolder) {
    EXPECT_EQ(ConfigFile(), m_home.home() / ".config" / "Korvanto.conf");
    setenv("XDG_CONFIG_HOME", (m_home.root() / "cfg").c_str(), 1);
    EXPECT_EQ(ConfigFile(), m_home.root() / "cfg" / "Korvanto.conf");
}

TEST(SettingTable, KeysAreDistinctAndLieUnderGeneral) {
    std::set<std::string> keys;
    for (const SettingSpec& spec : kSettingTable) {
        // rfind with start position 0 can only match at the very front, so this is a prefix test:
        // "General/Gain" gives 0, while a key with the group further in gives npos.
        EXPECT_EQ(std::string(spec.key).rfind("General/", 0), 0u) << spec.key;
        // insert reports false in second when the key is already in the set, which names the
        // duplicate in the failure text.
        EXPECT_TRUE(keys.insert(spec.key).second) << spec.key << " twice";
    }
    EXPECT_EQ(keys.size(), kSettingCount);
}

TEST_F(SettingsStoreTest, FirstStartGivesDefaultsWithoutAMessageAndSavesThem) {
    // The folder must be missing at the start, or the check after the save would not show that
    // SaveSettings creates it.
    ASSERT_FALSE(fs::exists(m_home.home() / ".config"));
    DialogAnswers answers;  // nothing expected
    // Both services are absent here, yet nothing is rejected, because the default format needs
    // neither of them.
    const LoadedSettings loaded = LoadSettings({false, false});
    const Settings& s = loaded.values;
    EXPECT_TRUE(loaded.rejected.empty());
    EXPECT_EQ(s.Int(Id::ProcessType), kProcessMidi0);
    EXPECT_EQ(Str(s.Text(Id::SaveFolder)), m_home.home().string());
    EXPECT_EQ(Str(s.Text(Id::DefaultOpenDirectory)), m_home.home().string());
    EXPECT_EQ(s.Int(Id::WindowX), 100);
    EXPECT_EQ(s.Int(Id::WindowY), 100);
    EXPECT_EQ(s.Int(Id::WindowWidth), 620);
    EXPECT_EQ(s.Int(Id::WindowHeight), 400);
    EXPECT_FALSE(s.Bool(Id::SaveInSourceFolder));
    EXPECT_FALSE(s.Bool(Id::OverwriteFiles));
    EXPECT_EQ(Str(s.Text(Id::SoundFont)), "");
    EXPECT_EQ(Str(s.Text(Id::WebsiteUrl)), kDefaultWebsiteUrl);
    EXPECT_EQ(Str(s.Text(Id::UpdateHost)), kDefaultUpdateHost);

    SaveSettings(s);
    ASSERT_TRUE(fs::exists(ConfigFile())) << "~/.config is made when missing";
    // The mask leaves only the nine access bits, so a set-group or sticky bit inherited from the
    // parent folder cannot fail the comparison. The folder must be open to its owner alone (0700).
    EXPECT_EQ(fs::status(ConfigFile().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(answers.shown().empty());
}

TEST_F(SettingsStoreTest, EveryKeyIsWrittenInOrderUnderGeneral) {
    Settings s;
    s.Set(Id::SaveFolder, wxString("/tmp"));
    SaveSettings(s);
    const std::string text = TempHome::ReadAll(ConfigFile());
    // These names are compared with the file letter for letter and in this order. Changing one
    // means that files already written no longer match that key.
    const std::vector<std::string> keys = {
        "ProcessType=", "SaveFolder=", "DefaultOpenDirectory=", "WindowXPos=", "WindowYPos=",
        "WindowWidth=", "WindowHeight=", "SaveInSourecFolder=", "OverwriteFiles=", "SoundFont=",
        "WebsiteUrl=", "DownloadPageUrl=", "LameDownloadUrl=", "UpdateHost=", "SampleRate=", "Gain=",
        "NormalisePeak=", "Reverb=", "Chorus=", "Mp3Mode=", "VorbisOpusQuality=", "SampleDepth=",
        "ReverbRoomSize=", "ReverbDamping=", "ReverbWidth=", "ReverbLevel=", "ChorusPreset=", "Interpolation=",
        "Polyphony=", "KeepFolderStructure=", "SkipConverted=", "SoundFonts=", "LoudnessTarget="};
    std::size_t at = text.find("[General]");
    ASSERT_NE(at, std::string::npos) << text;
    for (const std::string& key : keys) {
        // The leading line break ties the key to the start of a line. Each search begins where the
        // last key was found, so a key written too early is not found and the test fails.
        const std::size_t next = text.find("\n" + key, at);
        ASSERT_NE(next, std::string::npos) << key << " missing or out of order in\n" << text;
        // Steps past the line break just matched. The break that ends this key's own line still
        // lies ahead, so the key on the very next line can be found.
        at = next + 1;
    }
    // The line breaks on both sides pin the whole value: WindowWidth=6200 would not pass for 620.
    // Booleans are expected as 0 and 1, not as words.
    EXPECT_NE(text.find("\nProcessType=0\n"), std::string::npos);
    EXPECT_NE(text.find("\nWindowWidth=620\n"), std::string::npos);
    EXPECT_NE(text.find("\nOverwriteFiles=0\n"), std::string::npos);
    EXPECT_NE(text.find("\nKeepFolderStructure=1\n"), std::string::npos) << "trees are kept unless the user says";
    EXPECT_NE(text.find("\nSkipConverted=0\n"), std::string::npos);
    // The sound settings at the renderer's defaults.
    for (const char* line : {"\nSampleRate=44100\n", "\nGain=0.2\n", "\nNormalisePeak=0\n", "\nReverb=1\n",
                             "\nChorus=1\n", "\nMp3Mode=cbr128\n", "\nVorbisOpusQuality=5\n", "\nSampleDepth=16\n",
                             "\nReverbRoomSize=0.2\n", "\nReverbDamping=0\n", "\nReverbWidth=0.5\n",
                             "\nReverbLevel=0.9\n", "\nChorusPreset=standard\n", "\nInterpolation=4th\n",
                             "\nPolyphony=1024\n", "\nLoudnessTarget=0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST_F(SettingsStoreTest, ValuesSurviveASaveAndALoad) {
    const fs::path folder = m_home.root() / "out $HOME dir";
    // The folder has to exist, because a stored save folder that does not is refused on load. Its
    // name holds spaces and "$HOME" to show that the text comes back literally, with no variable
    // expanded.
    fs::create_directories(folder);
    Settings s;
    s.Set(Id::ProcessType, kProcessMp3);
    s.Set(Id::SaveFolder, wxString::FromUTF8(folder.string()));
    // Quotes, #, ; and letters outside ASCII could all mean something to a parser of such files.
    // Nothing creates this folder, and the value is still expected back without a rejection,
    // unlike a missing save folder.
    s.Set(Id::DefaultOpenDirectory, wxString::FromUTF8("/music/äöü \"quoted\" #1;x"));
    s.Set(Id::WindowX, -3000);
    s.Set(Id::WindowY, 5000);
    s.Set(Id::WindowWidth, 900);
    s.Set(Id::WindowHeight, 700);
    s.Set(Id::SaveInSourceFolder, true);
    s.Set(Id::OverwriteFiles, true);
    s.Set(Id::SoundFont, wxString("/usr/share/sounds/sf2/TimGM6mb.sf2"));
    s.Set(Id::WebsiteUrl, wxString("https://home.example/"));
    s.Set(Id::DownloadPageUrl, wxString("https://home.example/get"));
    s.Set(Id::LameDownloadUrl, wxString("https://lame.example/dl"));
    s.Set(Id::UpdateHost, wxString("127.0.0.1:8080"));
    s.Set(Id::SampleRate, 96000);
    // Already in the form in which a gain is written, so the text comparison below holds. A value
    // such as 1.250 would come back shorter.
    s.Set(Id::Gain, wxString("1.25"));
    s.Set(Id::Normalise, true);
    s.Set(Id::Reverb, false);
    s.Set(Id::Chorus, false);
    s.Set(Id::Mp3Mode, wxString("v3"));
    s.Set(Id::EncoderQuality, 9);
    s.Set(Id::SampleDepth, 24);
    SaveSettings(s);

    const LoadedSettings back = LoadSettings({true, true});
    EXPECT_TRUE(back.rejected.empty());
    // The type of the table's fallback picks the accessor. Going through the table also covers
    // settings not set above, such as the polyphony, which must come back with their defaults.
    for (const SettingSpec& spec : kSettingTable) {
        if (std::holds_alternative<int>(spec.fallback)) {
            EXPECT_EQ(back.values.Int(spec.id), s.Int(spec.id)) << spec.key;
        } else if (std::holds_alternative<bool>(spec.fallback)) {
            EXPECT_EQ(back.values.Bool(spec.id), s.Bool(spec.id)) << spec.key;
        } else {
            EXPECT_EQ(back.values.Text(spec.id), s.Text(spec.id)) << spec.key;
        }
    }
    // Two values are compared with literals as well. If Set had ignored its argument, the loop
    // would only have compared defaults with defaults and passed.
    EXPECT_TRUE(back.values.Bool(Id::OverwriteFiles));
    EXPECT_EQ(back.values.Int(Id::WindowX), -3000);
}

TEST_F(SettingsStoreTest, MissingKeysTakeTheirDefaults) {
    WriteConfig("[General]\nProcessType=1\n");
    const LoadedSettings loaded = LoadSettings({});
    EXPECT_TRUE(loaded.rejected.empty()) << "a missing key is not a rejection";
    EXPECT_EQ(loaded.values.Int(Id::ProcessType), 1);
    EXPECT_EQ(loaded.values.Int(Id::WindowX), kDefaultWindowX);
    EXPECT_EQ(loaded.values.Int(Id::WindowHeight), kDefaultWindowHeight);
    EXPECT_FALSE(loaded.values.Bool(Id::OverwriteFiles));
}

// The stack of SoundFonts: a list key beside the single one, which older releases read and
// write; a file of theirs (no list) gives its one font, a list they did not know of gives way to
// the single font they chose since, and a stack survives a save and a load.
TEST_F(SettingsStoreTest, TheSoundFontStackKeepsTheSingleKeyOfOlderReleases) {
    struct Case {
        const char* file;
        std::vector<std::string> stack;
    };
    // The file holds a backslash and an n between the fonts, so the list stays on one line. The
    // list counts only while its first entry equals SoundFont: with /a/one.sf2 in both, two fonts
    // are read; with /c/since.sf2 in the single key, the list is dropped and one font is left.
    for (const Case& c : {Case{"[General]\n", {}}, Case{"[General]\nSoundFont=/a/one.sf2\n", {"/a/one.sf2"}},
                          Case{"[General]\nSoundFont=/a/one.sf2\nSoundFonts=/a/one.sf2\\n/b/two # x.sf3\n",
                               {"/a/one.sf2", "/b/two # x.sf3"}},
                          Case{"[General]\nSoundFont=/c/since.sf2\nSoundFonts=/a/one.sf2\\n/b/two.sf2\n", {"/c/since.sf2"}}}) {
        SCOPED_TRACE(c.file);
        WriteConfig(c.file);
        std::vector<std::string> read, held;
        // One function takes no Settings and the other works on loaded values. Both must give the
        // same stack, so a change to the rule has to hold for both.
        for (const wxString& f : ReadStoredSoundFonts()) read.push_back(Str(f));
        for (const wxString& f : SoundFontList(Load())) held.push_back(Str(f));
        EXPECT_EQ(read, c.stack);
        EXPECT_EQ(held, c.stack);
    }
    Settings s;
    // The second path contains the character that separates entries in the list, so it is left out
    // and its neighbours are kept. The first path also goes to SoundFont, where older releases
    // look.
    SetSoundFontList(s, {wxString::FromUTF8("/m/äö first.sf2"), "/m/line\nbreak.sf2", "/m/second.dls"});
    SaveSettings(s);
    const std::string text = TempHome::ReadAll(ConfigFile());
    EXPECT_NE(text.find("\nSoundFont=/m/äö first.sf2\n"), std::string::npos) << text;
    std::vector<std::string> back;
    for (const wxString& f : ReadStoredSoundFonts()) back.push_back(Str(f));
    EXPECT_EQ(back, (std::vector<std::string>{"/m/äö first.sf2", "/m/second.dls"})) << "a line break cannot be stored";
    // With a single font the list key is emptied and SoundFont alone carries it, so the two fonts
    // set before cannot reappear.
    SetSoundFontList(s, {"/m/only.sf2"});
    EXPECT_EQ(Str(s.Text(Id::SoundFont)), "/m/only.sf2");
    EXPECT_EQ(Str(s.Text(Id::SoundFonts)), "");
}

// A value of the wrong type is dropped without an error and the setting keeps what it had. An
// integer 1 is not taken for true, nor true for 1. The last two lines show that the setting still
// accepts its own type afterwards.
TEST(SettingValues, ASettingTakesOnlyValuesOfItsOwnType) {
    Settings s;
    s.Set(Id::WindowX, true);
    s.Set(Id::OverwriteFiles, 1);
    s.Set(Id::SaveFolder, 5);
    EXPECT_EQ(s.Int(Id::WindowX), kDefaultWindowX);
    EXPECT_FALSE(s.Bool(Id::OverwriteFiles));
    EXPECT_EQ(s.Text(Id::SaveFolder), wxGetHomeDir());
    s.Set(Id::WindowX, 7);
    EXPECT_EQ(s.Int(Id::WindowX), 7);
}

struct FormatCase {
    const char* stored;  // nullptr: no key
    bool mp3;
    bool synthesizer;
    int loaded;
    // googletest finds this by argument lookup when it prints a parameter. The null test is needed
    // because streaming a null character pointer is undefined.
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << (c.stored ? c.stored : "none"); }
};

// The parameter interface is added to the existing fixture; testing::TestWithParam would bring in
// testing::Test a second time.
class StoredFormatTest : public SettingsStoreTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(StoredFormatTest, FallsBackWhenTheServicesAreMissing) {
    const FormatCase& c = GetParam();
    // A null pointer gives a file without the key, while an empty string gives "ProcessType=" with
    // nothing after it. The first is a missing key, the second an unreadable value, and both end
    // at 0.
    WriteConfig(c.stored ? std::string("[General]\nProcessType=") + c.stored + "\n" : "[General]\n");
    EXPECT_EQ(Load({c.mp3, c.synthesizer}).Int(Id::ProcessType), c.loaded);
}

// The fallback goes in steps. Stored 3 without LAME becomes 2 if the synthesiser is there; without
// either it becomes 1. Stored 3 with LAME stays 3 even when the synthesiser is missing. 4 and 7
// without the synthesiser go straight to 1. Tests are named by index because stored values repeat
// and hold characters such as - and . that test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Flags, StoredFormatTest,
    testing::Values(FormatCase{nullptr, true, true, 0}, FormatCase{"0", false, false, 0},
                    FormatCase{"1", false, false, 1}, FormatCase{"2", true, true, 2},
                    FormatCase{"2", true, false, 1}, FormatCase{"3", true, true, 3},
                    FormatCase{"3", false, true, 2}, FormatCase{"3", false, false, 1},
                    FormatCase{"3", true, false, 3},
                    // the formats after MP3 need the synthesiser, not LAME
                    FormatCase{"4", false, true, 4}, FormatCase{"5", false, true, 5},
                    FormatCase{"6", false, true, 6}, FormatCase{"7", false, true, 7},
                    FormatCase{"4", true, false, 1}, FormatCase{"7", true, false, 1},
                    // kept as stored (shown and run as MIDI Format 1 by the window)
                    FormatCase{"8", false, false, 8}, FormatCase{"-1", true, true, -1},
                    // unreadable: the default
                    FormatCase{"three", true, true, 0}, FormatCase{"3x", true, true, 0},
                    FormatCase{"", true, true, 0}, FormatCase{"99999999999", true, true, 0},
                    FormatCase{"2.5", true, true, 0}),
    [](const testing::TestParamInfo<FormatCase>& info) { return "case" + std::to_string(info.index); });

// Each format of the format table is written to the file as its stored number and read back as
// the same format; with the services a format needs missing, it falls back as the file always did.
TEST_F(SettingsStoreTest, EveryFormatOfTheTableRoundTripsThroughTheFile) {
    for (const kv::OutputFormatFacts& facts : kv::kOutputFormatTable) {
        SCOPED_TRACE(std::string(facts.commandLineName));
        Settings s;
        s.Set(Id::ProcessType, facts.storedNumber);
        SaveSettings(s);
        const std::string text = TempHome::ReadAll(ConfigFile());
        EXPECT_NE(text.find("\nProcessType=" + std::to_string(facts.storedNumber) + "\n"), std::string::npos) << text;
        EXPECT_EQ(kv::FormatFromStoredNumber(Load({true, true}).Int(Id::ProcessType)), facts.format);
        // Only formats that need the synthesiser and not LAME drop to MIDI Format 1; one that
        // needs LAME keeps its number while LAME is present.
        const int withoutSynthesiser = Load({true, false}).Int(Id::ProcessType);
        EXPECT_EQ(withoutSynthesiser, facts.needsSynthesiser && !facts.needsLame ? kProcessMidi1 : facts.storedNumber);
        // The file was saved once and is loaded here for the third time. This holds only because a
        // load with a service missing lowers the value in memory and leaves the stored number
        // alone.
        const int withoutLame = Load({false, true}).Int(Id::ProcessType);
        EXPECT_EQ(withoutLame, facts.needsLame ? kProcessAiff : facts.storedNumber);
        EXPECT_EQ(EffectiveProcessType(facts.storedNumber), facts.storedNumber);
    }
}

// The sound settings take only what the renderer takes; anything else keeps its default and is
// reported. A gain is written back in one form.
TEST_F(SettingsStoreTest, SoundSettingsAreCheckedAgainstWhatTheRendererTakes) {
    struct Case {
        const char* line;
        Id id;
        // Its held type also selects the accessor used for the comparison below. Text is wrapped
        // in wxString because a bare literal could turn into a bool under the early C++17 rules
        // for std::variant.
        SettingValue loaded;
        bool refused;
    };
    // For a refused line, loaded is the setting's default. Several pairs sit on a limit: a gain of
    // 10 is taken and 10.01 is not, and a loudness of -40 is taken and -41 is not, with 0 allowed
    // apart from that range. Accepted text is normalised: " 0.50 " becomes 0.5 and V0 becomes v0.
    const Case cases[] = {
        {"SampleRate=48000", Id::SampleRate, 48000, false},
        {"SampleRate=22050", Id::SampleRate, 22050, false},
        {"SampleRate=32000", Id::SampleRate, 44100, true},
        {"SampleRate=-44100", Id::SampleRate, 44100, true},
        {"SampleRate=fast", Id::SampleRate, 44100, true},
        {"Gain=1.5", Id::Gain, wxString("1.5"), false},
        {"Gain= 0.50 ", Id::Gain, wxString("0.5"), false},
        {"Gain=10", Id::Gain, wxString("10"), false},
        {"Gain=10.01", Id::Gain, wxString("0.2"), true},
        {"Gain=-0.1", Id::Gain, wxString("0.2"), true},
        {"Gain=0,5", Id::Gain, wxString("0.2"), true},
        {"Gain=nan", Id::Gain, wxString("0.2"), true},
        {"Mp3Mode=V0", Id::Mp3Mode, wxString("v0"), false},
        {"Mp3Mode=cbr320", Id::Mp3Mode, wxString("cbr320"), false},
        {"Mp3Mode=cbr160", Id::Mp3Mode, wxString("cbr128"), true},
        {"Mp3Mode=v10", Id::Mp3Mode, wxString("cbr128"), true},
        {"VorbisOpusQuality=0", Id::EncoderQuality, 0, false},
        {"VorbisOpusQuality=11", Id::EncoderQuality, 5, true},
        {"SampleDepth=24", Id::SampleDepth, 24, false},
        {"SampleDepth=32", Id::SampleDepth, 32, false},
        {"SampleDepth=8", Id::SampleDepth, 16, true},
        {"ReverbRoomSize= 0.60 ", Id::ReverbRoomSize, wxString("0.6"), false},
        {"ReverbRoomSize=1.5", Id::ReverbRoomSize, wxString("0.2"), true},
        {"ReverbDamping=-0.1", Id::ReverbDamping, wxString("0"), true},
        {"ReverbWidth=100", Id::ReverbWidth, wxString("100"), false},
        {"ReverbWidth=101", Id::ReverbWidth, wxString("0.5"), true},
        {"ReverbLevel=0,5", Id::ReverbLevel, wxString("0.9"), true},
        {"ChorusPreset=Light", Id::ChorusPreset, wxString("light"), false},
        {"ChorusPreset=off", Id::ChorusPreset, wxString("standard"), true},
        {"Interpolation=7th", Id::Interpolation, wxString("7th"), false},
        {"Interpolation=cubic", Id::Interpolation, wxString("4th"), true},
        {"Polyphony=4096", Id::Polyphony, 4096, false},
        {"Polyphony=8", Id::Polyphony, 1024, true},
        {"Polyphony=70000", Id::Polyphony, 1024, true},
        {"LoudnessTarget=-16", Id::LoudnessTarget, -16, false},
        {"LoudnessTarget=-40", Id::LoudnessTarget, -40, false},
        {"LoudnessTarget=-41", Id::LoudnessTarget, 0, true},
        {"LoudnessTarget=-4", Id::LoudnessTarget, 0, true},
        {"LoudnessTarget=0", Id::LoudnessTarget, 0, false},
        {"NormalisePeak=yes", Id::Normalise, true, false},
        {"Reverb=off", Id::Reverb, false, false},
        {"Chorus=maybe", Id::Chorus, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WriteConfig(std::string("[General]\n") + c.line + "\n");
        const LoadedSettings loaded = LoadSettings({true, true});
        // The value alone cannot always tell the outcomes apart: LoudnessTarget=0 is accepted, but
        // a refusal would also give 0.
        EXPECT_EQ(loaded.WasRejected(c.id), c.refused);
        if (std::holds_alternative<int>(c.loaded)) {
            EXPECT_EQ(loaded.values.Int(c.id), std::get<int>(c.loaded));
        } else if (std::holds_alternative<bool>(c.loaded)) {
            EXPECT_EQ(loaded.values.Bool(c.id), std::get<bool>(c.loaded));
        } else {
            EXPECT_EQ(loaded.values.Text(c.id), std::get<wxString>(c.loaded));
        }
    }
}

struct FolderCase {
    const char* name;
    // A function and not a string, because the temporary home does not exist yet when the cases
    // are registered. The lambdas capture nothing, so they convert to this pointer type.
    std::string (*value)(const TempHome&);
    bool refused;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class StoredSaveFolderTest : public SettingsStoreTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(StoredSaveFolderTest, OnlyAnExistingFolderIsKeptAndARefusalIsReportedNotShown) {
    const FolderCase& c = GetParam();
    // The folder and the plain file are made for every case, so the cases differ only in the
    // stored value. Nothing creates "gone".
    fs::create_directories(m_home.root() / "music");
    TempHome::WriteAll(m_home.root() / "a-file", "x");
    const std::string value = c.value(m_home);
    WriteConfig("[General]\nSaveFolder=" + value + "\n");
    DialogAnswers answers;  // the store shows nothing
    const LoadedSettings loaded = LoadSettings({true, true});
    EXPECT_TRUE(answers.shown().empty());
    if (c.refused) {
        // Must stop the test when the list is empty, since the next lines index its first entry.
        ASSERT_EQ(loaded.rejected.size(), 1u);
        EXPECT_EQ(loaded.rejected[0].id, Id::SaveFolder);
        EXPECT_EQ(loaded.rejected[0].reason, RejectReason::FailedCheck);
        // The rejection carries the text as it stood in the file, not the home folder that
        // replaced it.
        EXPECT_EQ(Str(loaded.rejected[0].stored), value);
        EXPECT_TRUE(loaded.WasRejected(Id::SaveFolder));
        EXPECT_EQ(Str(loaded.values.Text(Id::SaveFolder)), m_home.home().string());
    } else {
        EXPECT_TRUE(loaded.rejected.empty());
        EXPECT_EQ(Str(loaded.values.Text(Id::SaveFolder)), value);
    }
}

// "." names a folder that exists, yet it is refused, so existing is not enough for a relative
// path. An empty value is refused and reported, whereas a missing key simply takes its default.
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
    SaveSettings(Load());
    const std::string text = TempHome::ReadAll(ConfigFile());
    EXPECT_NE(text.find("SaveFolder=" + m_home.home().string() + "\n"), std::string::npos) << text;
}

TEST_F(SettingsStoreTest, WronglyTypedValuesKeepTheirDefaultsAndAreReported) {
    // 4294967296 is 2 to the power 32 and would wrap to 0 in a 32-bit integer; it must be refused
    // instead. "12abc" must not be read as 12. The one good address among the bad ones shows that
    // a refusal does not spread to its neighbours.
    WriteConfig(
        "[General]\nWindowXPos=left\nWindowYPos=12abc\nWindowWidth=4294967296\nWindowHeight=\n"
        "SaveInSourecFolder=maybe\nOverwriteFiles=2\nWebsiteUrl=javascript:alert(1)\n"
        "DownloadPageUrl=file:///etc/passwd\nLameDownloadUrl=http://ok.example/lame\n"
        "UpdateHost=evil.example/../x\n");
    const LoadedSettings loaded = LoadSettings({true, true});
    const Settings& s = loaded.values;
    EXPECT_EQ(s.Int(Id::WindowX), 100);
    EXPECT_EQ(s.Int(Id::WindowY), 100);
    EXPECT_EQ(s.Int(Id::WindowWidth), 620);
    EXPECT_EQ(s.Int(Id::WindowHeight), 400);
    EXPECT_FALSE(s.Bool(Id::SaveInSourceFolder));
    EXPECT_FALSE(s.Bool(Id::OverwriteFiles));
    EXPECT_EQ(Str(s.Text(Id::WebsiteUrl)), kDefaultWebsiteUrl);
    EXPECT_EQ(Str(s.Text(Id::DownloadPageUrl)), kDefaultDownloadPageUrl);
    EXPECT_EQ(Str(s.Text(Id::LameDownloadUrl)), "http://ok.example/lame");
    EXPECT_EQ(Str(s.Text(Id::UpdateHost)), kDefaultUpdateHost);

    struct Refusal {
        Id id;
        RejectReason reason;
    };
    // Unreadable means the text could not be turned into the setting's type; FailedCheck means it
    // was read but its content was turned down. The order is compared too, and LameDownloadUrl is
    // absent because its value is kept.
    const Refusal expected[] = {
        {Id::WindowX, RejectReason::Unreadable},        {Id::WindowY, RejectReason::Unreadable},
        {Id::WindowWidth, RejectReason::Unreadable},    {Id::WindowHeight, RejectReason::Unreadable},
        {Id::SaveInSourceFolder, RejectReason::Unreadable}, {Id::OverwriteFiles, RejectReason::Unreadable},
        {Id::WebsiteUrl, RejectReason::FailedCheck},    {Id::DownloadPageUrl, RejectReason::FailedCheck},
        {Id::UpdateHost, RejectReason::FailedCheck},
    };
    // Ends the test on a different count, so the loop cannot run past the end of the list.
    ASSERT_EQ(loaded.rejected.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(loaded.rejected[i].id, expected[i].id) << i;
        EXPECT_EQ(loaded.rejected[i].reason, expected[i].reason) << i;
    }
    EXPECT_EQ(Str(loaded.rejected[0].stored), "left");
}

TEST_F(SettingsStoreTest, AddressesTakeTheOneWebAddressCheck) {
    // The same test as the browser launcher: a value it would refuse is never kept.
    const std::string tooLong = "http://a.example/" + std::string(kLongestWebAddress, 'x');
    for (const std::string& url : {std::string("HTTPS://Home.example/"), std::string("http://user@/x"),
                                   std::string("http://h.example/\xc3\xa9"), tooLong}) {
        WriteConfig("[General]\nWebsiteUrl=" + url + "\n");
        // A refused address is replaced by the default, which differs from each of these, so
        // equality means it was kept. It also means that a kept address is not rewritten: the
        // capitals in HTTPS stay.
        const bool kept = Str(Load().Text(Id::WebsiteUrl)) == url;
        EXPECT_EQ(kept, IsWebAddress(url)) << url;
    }
    // One accepted and one refused address are pinned, so the agreement above cannot come from a
    // check that gives the same answer to everything.
    EXPECT_TRUE(IsWebAddress("HTTPS://Home.example/"));
    EXPECT_FALSE(IsWebAddress(tooLong));
}

TEST_F(SettingsStoreTest, BooleansInTheirUsualSpellings) {
    WriteConfig("[General]\nSaveInSourecFolder= true \nOverwriteFiles=On\n");
    // Both settings default to false, so true here proves that " true " with its spaces and "On"
    // with its capital were understood.
    Settings s = Load();
    EXPECT_TRUE(s.Bool(Id::SaveInSourceFolder));
    EXPECT_TRUE(s.Bool(Id::OverwriteFiles));
    WriteConfig("[General]\nSaveInSourecFolder=0\nOverwriteFiles=no\n");
    s = Load();
    EXPECT_FALSE(s.Bool(Id::SaveInSourceFolder));
    EXPECT_FALSE(s.Bool(Id::OverwriteFiles));
}

TEST_F(SettingsStoreTest, BinaryGarbageGivesDefaultsWithoutABox) {
    std::string junk;
    // The multiplier is odd, so any 256 steps in a row yield each byte value once, and the 4096
    // bytes hold each value 16 times, zero bytes and invalid UTF-8 included. The sequence is the
    // same on every run.
    for (int i = 0; i < 4096; ++i) junk += char((i * 7919 + 13) & 0xFF);
    junk += "\n[General\nProcessType\n=\n[[[]]]\n\\\n\"\n";
    WriteConfig(junk);
    DialogAnswers answers;
    const Settings s = Load();
    EXPECT_EQ(s.Int(Id::ProcessType), 0);
    EXPECT_EQ(s.Int(Id::WindowWidth), 620);
    EXPECT_TRUE(answers.shown().empty());
    // The save must replace the garbage with something readable, which the load after it confirms.
    SaveSettings(s);  // and the damaged file can be written over
    EXPECT_EQ(Load({}).Int(Id::WindowWidth), 620);
}

// Lines the toolkit's own parser trips over; their neighbours are still read.
TEST_F(SettingsStoreTest, MalformedLinesAreLeftOutAndTheRestIsRead) {
    // Covered here are empty keys, a group opened twice, a header followed by a space, groups with
    // odd names, and Windows line ends. A repeated [General] adds to the first one. The width of 9
    // stands under [] and must not count; the 700 under the later [General] must.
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
        const Settings s = Load();
        EXPECT_EQ(s.Int(Id::ProcessType), 1) << text;
        // Only the files that contain a width are checked for it; the others leave it at its
        // default.
        if (std::string(text).find("700") != std::string::npos) {
            EXPECT_EQ(s.Int(Id::WindowWidth), 700) << text;
        }
        // Saving over the malformed file and loading again must give the same two values, so a
        // stray line cannot damage what is written next to it.
        SaveSettings(s);
        const Settings again = Load();
        EXPECT_EQ(again.Int(Id::ProcessType), 1) << text;
        EXPECT_EQ(again.Int(Id::WindowWidth), s.Int(Id::WindowWidth)) << text;
    }
}

// Random text built from the characters that matter to the file format: loading and saving
// must never reach the toolkit's assertions (the test main turns each into a failure).
TEST_F(SettingsStoreTest, RandomTextNeverTripsTheParser) {
    // "ProcessType" and "=3" can meet to form a real entry, and \xC3 and \xFF alone are not valid
    // UTF-8.
    const char* const pieces[] = {"[", "]", "=", "\\", "\"", "\n", "\r", " ", "\t", "#", ";", "/", ".",
                                  "$", "a", "\xC3", "\xFF", "General", "ProcessType", "[General]", "[a/b]",
                                  "..", "=3"};
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps by definition, and the fixed seed makes every run produce the same
    // texts. The low eight bits are shifted out because in such a generator they repeat after very
    // few steps. The comma operator returns the shifted value after the seed is updated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // Gives 0 to 39 pieces, so an empty file is among the possible inputs.
        const int n = int(next() % 40);
        for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
        WriteConfig(text);
        Settings s = Load();
        // A known folder is set so that the load after the save has something to prove. It must
        // exist, or the load would replace it with the home folder.
        s.Set(Id::SaveFolder, wxString("/tmp"));
        SaveSettings(s);
        EXPECT_EQ(Load().Text(Id::SaveFolder), "/tmp");
        // Stops at the first failing round and prints its text, as the other rounds would bury the
        // input that matters.
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "input: " << testing::PrintToString(text);
            break;
        }
    }
}

TEST_F(SettingsStoreTest, AFileOfManyGroupsIsStillRead) {
    std::string text;
    // 900 << 10 is 921600 bytes, made of tens of thousands of small groups. The wanted group comes
    // last, so the whole file has to be parsed to reach it. Work that grows with the square of the
    // number of groups would show here as a very slow test.
    for (int i = 0; text.size() < (900 << 10); ++i) text += "[g" + std::to_string(i) + "]\nk=1\n";
    WriteConfig(text + "[General]\nProcessType=1\n");
    EXPECT_EQ(Load().Int(Id::ProcessType), 1);
}

TEST_F(SettingsStoreTest, AGroupOfManyKeysIsStillRead) {
    std::string text = "[General]\n";
    // The same size as above but in one group, which strains the handling of keys instead of
    // groups. ProcessType again comes last.
    for (int i = 0; text.size() < (900 << 10); ++i) text.append("k").append(std::to_string(i)).append("=1\n");
    WriteConfig(text + "ProcessType=1\n");
    EXPECT_EQ(Load().Int(Id::ProcessType), 1);
}

TEST_F(SettingsStoreTest, AnOversizedFileIsNotRead) {
    // The good entry stands before 2 MiB of a single comment line. Getting 0 and not 1 shows that
    // the file is passed over as a whole and not read up to the limit, which must therefore lie
    // between this size and the 900 KiB used above.
    WriteConfig("[General]\nProcessType=1\n" + std::string(2 << 20, '#') + "\n");
    EXPECT_EQ(Load().Int(Id::ProcessType), 0);
}

TEST_F(SettingsStoreTest, AnUnwritableFileIsNotReported) {
    // The configuration folder is a plain file, so nothing can be created under it.
    TempHome::WriteAll(m_home.root() / "blocked", "x");
    setenv("XDG_CONFIG_HOME", (m_home.root() / "blocked").c_str(), 1);
    DialogAnswers answers;
    Settings s;
    s.Set(Id::SaveFolder, wxString("/tmp"));
    // The save cannot succeed, and it must neither show a message nor throw. The plain file that
    // stands in the way must still be there afterwards and not be replaced by a folder.
    SaveSettings(s);
    EXPECT_TRUE(answers.shown().empty());
    EXPECT_FALSE(fs::is_directory(m_home.root() / "blocked"));
}

}  // namespace
