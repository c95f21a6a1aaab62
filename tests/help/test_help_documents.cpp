// Documents and addresses are observed through a recording launcher; nothing is opened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "help/help_documents.h"
#include "platform/paths.h"

using namespace kv;

namespace fs = std::filesystem;

namespace {

// Each test starts with an empty temporary folder and two empty lists. The lists fill in launch
// order, so a test can check what was launched, in which sequence, and that nothing else was.
class HelpDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv_help_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // mkdtemp has replaced the X characters in pattern by now. Resolving symbolic links here
        // means a path that comes back in resolved form still equals the expected string, even
        // where /tmp is itself a link.
        dir_ = fs::canonical(pattern);
        // Both lambdas capture this and read the accepted flags when called, so a test can change
        // the launcher's answer halfway through.
        SetLauncherForTesting(
            [this](const std::string& path) {
                documents_.push_back(path);
                return documentsAccepted_;
            },
            [this](const std::string& url) {
                urls_.push_back(url);
                return urlsAccepted_;
            });
    }
    void TearDown() override {
        // The installed lambdas point at this fixture, so they are dropped before it is destroyed.
        SetLauncherForTesting({}, {});
        SetResourcesFolderOverride("");
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    // The temporary stream closes at the end of its statement, so the file is complete on disk
    // before its full path is returned.
    std::string Touch(const std::string& name) {
        const fs::path p = dir_ / name;
        std::ofstream(p) << "x";
        return p.string();
    }

    fs::path dir_;
    std::vector<std::string> documents_;
    std::vector<std::string> urls_;
    // Setting either flag to false plays a desktop that refuses the request. The request is still
    // recorded first.
    bool documentsAccepted_ = true;
    bool urlsAccepted_ = true;
};

TEST_F(HelpDocuments, OpensAResourceDocumentByName) {
    const std::string history = Touch("History.txt");
    SetResourcesFolderOverride(dir_.string());
    OpenResourceDocument(L"History.txt");
    EXPECT_EQ(documents_, std::vector<std::string>{history});
    EXPECT_TRUE(urls_.empty());
}

TEST_F(HelpDocuments, DoesNothingForNamesItCannotOpen) {
    // History.txt lies one level above the folder used as resources, so "../History.txt" leads to
    // a real file and must be turned down for its form, not because it is missing.
    Touch("History.txt");
    fs::create_directory(dir_ / "sub");
    std::ofstream(dir_ / "sub" / "inner.txt") << "x";
    SetResourcesFolderOverride((dir_ / "sub").string());
    // The explicit length of 13 covers the 11 characters of the name, the NUL and the x. Without
    // it the string would end at the NUL and the case would test a plain name.
    const std::wstring withNul(L"History.txt\0x", 13);
    // The last name is a lone surrogate, which has no UTF-8 form and so cannot become a path.
    for (const std::wstring& name : {std::wstring(L"KVOHelp.htm"), std::wstring(L"../History.txt"),
                                     std::wstring(L""), std::wstring(L".."), withNul,
                                     std::wstring(1, static_cast<wchar_t>(0xD800))}) {
        OpenResourceDocument(name);
    }
    EXPECT_TRUE(documents_.empty());
}

TEST_F(HelpDocuments, DoesNothingWithoutAResourcesFolder) {
    SetResourcesFolderOverride((dir_ / "missing").string());
    OpenResourceDocument(L"History.txt");
    EXPECT_TRUE(documents_.empty());
}

// Folders go through the same launcher as documents. A file and a missing path both give
// NotAFolder, while a relative or empty path gives NotAbsolute.
TEST_F(HelpDocuments, OpenFolderHandsOnlyAnExistingFolderToTheDesktop) {
    const std::string file = Touch("a.txt");
    fs::create_directory(dir_ / "out");
    const std::string folder = (dir_ / "out").string();
    EXPECT_EQ(OpenFolder(folder), FolderOpening::Opened);
    EXPECT_EQ(documents_, std::vector<std::string>{folder});
    // Emptied here so that the later check for no launches covers just the four refused calls.
    documents_.clear();
    EXPECT_EQ(OpenFolder(file), FolderOpening::NotAFolder);
    EXPECT_EQ(OpenFolder((dir_ / "gone").string()), FolderOpening::NotAFolder);
    EXPECT_EQ(OpenFolder("out"), FolderOpening::NotAbsolute);
    EXPECT_EQ(OpenFolder(""), FolderOpening::NotAbsolute);
    EXPECT_TRUE(documents_.empty());
    documentsAccepted_ = false;
    EXPECT_EQ(OpenFolder(folder), FolderOpening::LaunchFailed);
}

TEST_F(HelpDocuments, SendOpenDocumentsWithNoDocumentIsAParameterError) {
    EXPECT_EQ(SendOpenDocuments({}), kParamErr);
    EXPECT_TRUE(documents_.empty());
}

// One bad entry does not stop the rest: a is launched, gone.txt sets kFnfErr, relative.txt fails
// too but comes later, and b is still launched.
TEST_F(HelpDocuments, SendOpenDocumentsOpensEachAndReportsTheFirstFailure) {
    const std::string a = Touch("a.htm");
    const std::string b = Touch("b.txt");
    EXPECT_EQ(SendOpenDocuments({FSSpec{a}, FSSpec{b}}), kNoErr);
    EXPECT_EQ(documents_, (std::vector<std::string>{a, b}));

    documents_.clear();
    const std::string gone = (dir_ / "gone.txt").string();
    EXPECT_EQ(SendOpenDocuments({FSSpec{a}, FSSpec{gone}, FSSpec{"relative.txt"}, FSSpec{b}}), kFnfErr);
    EXPECT_EQ(documents_, (std::vector<std::string>{a, b}));

    documents_.clear();
    // With the empty path in front, its kParamErr is returned although the missing file also
    // fails, so the order of the entries decides the result.
    EXPECT_EQ(SendOpenDocuments({FSSpec{""}, FSSpec{gone}}), kParamErr);
    EXPECT_TRUE(documents_.empty());

    documentsAccepted_ = false;
    EXPECT_EQ(SendOpenDocuments({FSSpec{a}}), kGenericErr);
}

TEST_F(HelpDocuments, OpenUrlPassesOnlyWebAddresses) {
    struct Case {
        std::string url;
        bool passed;
    };
    // The scheme may be in upper case but must stand at the very start, and a host must follow it.
    // Spaces, control characters and non-ASCII bytes are refused. The fixed part of the last two
    // addresses is 27 characters long, so they come to exactly kLongestWebAddress and to one more.
    const Case cases[] = {
        {"http://www.velmora.example/", true},
        {"https://www.velmora.example/download.htm", true},
        {"HTTP://127.0.0.1:8080/download.htm?x=1#top", true},
        {"http://www.velmora.example", true},
        {"", false},
        {"www.velmora.example", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://ftp.velmora.example/", false},
        {"-http://www.velmora.example/", false},
        {" http://www.velmora.example/", false},
        {"http://", false},
        {"http:///etc/passwd", false},
        {"http://?q=1", false},
        {"http://user@/x", false},
        {"http://:80/", false},
        {"http://www.velmora.example/a b", false},
        {"http://www.velmora.example/\n--new-window", false},
        {"http://www.velmora.example/\x7f", false},
        {"http://www.v\xc3\xa9lmora.example/", false},
        {"http://www.velmora.example/" + std::string(kLongestWebAddress - 27, 'x'), true},
        {"http://www.velmora.example/" + std::string(kLongestWebAddress - 26, 'x'), false},
    };
    for (const Case& c : cases) {
        // Emptied in each round, or an address passed earlier would count for the current case.
        urls_.clear();
        const Status st = OpenUrl(c.url);
        // The predicate and the launching call are checked against the same expectation, so they
        // cannot drift apart.
        EXPECT_EQ(IsWebAddress(c.url), c.passed) << c.url;
        if (c.passed) {
            EXPECT_EQ(st, kNoErr) << c.url;
            EXPECT_EQ(urls_, std::vector<std::string>{c.url});
        } else {
            EXPECT_EQ(st, kParamErr) << c.url;
            EXPECT_TRUE(urls_.empty()) << c.url;
        }
    }
    EXPECT_TRUE(documents_.empty());
}

TEST_F(HelpDocuments, OpenUrlReportsARefusedLaunch) {
    urlsAccepted_ = false;
    EXPECT_EQ(OpenUrl("https://www.velmora.example/"), kGenericErr);
    EXPECT_EQ(urls_.size(), 1u);
}

// The documents that ship with the program.
TEST_F(HelpDocuments, ShippedDocumentsOpenAndHistoryNamesThisRelease) {
    SetResourcesFolderOverride(std::string(KV_SOURCE_DIR) + "/resources");
    OpenResourceDocument(L"KVOHelp.htm");
    OpenResourceDocument(L"History.txt");
    // The lines below index both entries, so the test must stop here if one is absent.
    ASSERT_EQ(documents_.size(), 2u);
    EXPECT_EQ(fs::path(documents_[0]).filename(), "KVOHelp.htm");
    EXPECT_EQ(fs::path(documents_[1]).filename(), "History.txt");

    std::ifstream history(documents_[1]);
    std::string line;
    std::string firstVersionLine;
    // rfind with position 0 tests for a prefix. The loop stops at the first match, so the newest
    // entry has to stand at the top of the history.
    while (std::getline(history, line))
        if (line.rfind("Version ", 0) == 0) {
            firstVersionLine = line;
            break;
        }
    // If no version line was found the string is empty, rfind gives npos and the check fails.
    EXPECT_EQ(firstVersionLine.rfind(std::string("Version ") + KV_VERSION_STRING, 0), 0u)
        << "newest entry: " << firstVersionLine;
}

}  // namespace
