// The guard of a run's inputs against its outputs, and the file lists it
// splits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/OutputGuard.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory with the input file in.sam and, linked to it, a hard
// link and a symbolic link.
class OutputGuard : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("talvor_guard_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        test_support::write_file(path("in.sam"), "r1\n");
        test_support::write_file(path("other.sam"), "r1\n");
        fs::create_hard_link(path("in.sam"), path("hard.sam"));
        fs::create_symlink(path("in.sam"), path("soft.sam"));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(OutputGuard, SameFileByDeviceAndInode) {
    struct Case {
        std::string output;
        std::string clashesWith;   // "" for no clash
    };
    const std::vector<Case> cases = {
        {path("in.sam"), path("in.sam")},
        {path("hard.sam"), path("in.sam")},
        {path("soft.sam"), path("in.sam")},
        {dir.string() + "/./in.sam", path("in.sam")},
        {path("other.sam"), ""},        // same contents, another file
        {path("missing.sam"), ""},      // created by the run: nothing to lose
        {"/dev/null", ""},              // no regular file: opening it truncates nothing
    };
    const std::vector<std::string> inputs = {path("missing_input.fa"), path("in.sam"), "/dev/null"};
    for (const Case& c : cases) {
        const std::string clash = output_overwriting_input({c.output}, inputs);
        if (c.clashesWith.empty())
            EXPECT_EQ(clash, "") << c.output;
        else
            EXPECT_EQ(clash, "Output file " + c.output + " is the same file as input file " + c.clashesWith);
    }
}

TEST_F(OutputGuard, FirstClashingOutputIsNamed) {
    EXPECT_EQ(output_overwriting_input({path("other.sam"), path("soft.sam")}, {path("hard.sam")}),
              "Output file " + path("soft.sam") + " is the same file as input file " + path("hard.sam"));
    EXPECT_EQ(output_overwriting_input({path("in.sam")}, {}), "");
}

TEST(FileList, SplitsAtEverySeparatorWithoutEmptyNames) {
    struct Case {
        const char* list;
        std::string_view separators;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"a.fa,b.fa", kFileListSeparators, {"a.fa", "b.fa"}},
        {" ,\"a.fa\"\n\nb.fa, ", kFileListSeparators, {"a.fa", "b.fa"}},
        {"it's.fa", kFileListSeparators, {"it's.fa"}},
        {"it's.sam", kSamListSeparators, {"it", "s.sam"}},
        {"", kSamListSeparators, {}},
        {nullptr, kSamListSeparators, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_file_list(c.list, c.separators), c.names) << (c.list ? c.list : "null");
}

}  // namespace
