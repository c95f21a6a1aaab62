/*
 * Pins down which file names count as MIDI and what a walk through a folder tree returns. The name
 * check looks at text alone, while the walk runs over a real temporary tree with nested folders,
 * links and a folder bearing a MIDI name. The walk's result is compared as a whole vector, so
 * order matters as much as content.
 */
#include "batch/source_tree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/midi_builder.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;

TEST(SourceTree, MidiNamesInAnyLetterCase) {
    // Only the last path component counts, so "/x.mid/a" fails, and ".mid" fails because nothing
    // stands before the dot.
    const std::pair<const char*, bool> cases[] = {
        {"a.mid", true},   {"A.MID", true},     {"a.Midi", true},   {"a.kar", true}, {"a.RMI", true},
        {"a.mid.txt", false}, {"a.mi", false},  {"amid", false},    {".mid", false}, {"a.midx", false},
        {"a.", false},     {"/x.mid/a", false}, {"/x/y.kar", true},
    };
    for (const auto& [name, midi] : cases) EXPECT_EQ(HasMidiFileName(name), midi) << name;
}

TEST(SourceTree, EveryMidiFileAtAnyDepthInPathOrderWithoutFollowingFolderLinks) {
    midi_builder::TempDir dir;
    const fs::path root = dir.path();
    for (const char* name : {"z.mid", "b/deep/er/x.kar", "b/A.MID", "a-b/c.midi", "a/notes.txt", "a/y.rmi"}) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "x";
    }
    fs::create_directories(root / "folder.mid");  // a folder with a MIDI name is not a file
    fs::create_symlink(root / "z.mid", root / "a" / "link.mid");
    fs::create_symlink(root, root / "a" / "loop");  // would never end if followed
    fs::create_symlink(root / "gone.mid", root / "a" / "dangling.mid");

    // Paths compare component by component, so "a" and all below it precede "a-b". Compared as
    // plain strings "a-b/c.midi" would come first, since '-' sorts before '/'. The link to a file
    // is listed under its own name; the dangling one is dropped.
    const std::vector<fs::path> expected = {root / "a" / "link.mid", root / "a" / "y.rmi", root / "a-b" / "c.midi",
                                            root / "b" / "A.MID",     root / "b" / "deep" / "er" / "x.kar",
                                            root / "z.mid"};
    EXPECT_EQ(MidiFilesUnder(root), expected);
    EXPECT_EQ(MidiFilesUnder(root / "b"), (std::vector<fs::path>{root / "b" / "A.MID", root / "b" / "deep" / "er" / "x.kar"}));
    EXPECT_TRUE(MidiFilesUnder(root / "z.mid").empty()) << "a file is not a folder";
    EXPECT_TRUE(MidiFilesUnder(root / "missing").empty());
}

}  // namespace
