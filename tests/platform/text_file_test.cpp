// Line-wise reading with every line ending, and the private temporary directory.
#include "../../platform/files/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id in the name keeps test processes running side by side apart, and the same name
// always gives the same path within one process.
std::filesystem::path Scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("muzyka-test-" + std::to_string(getpid()) + "-" + name);
}

// Writes the bytes as they are, reads line after line until the reader reports its end, then
// closes and deletes the file; if the open fails, the expectation fails and no lines are returned.
std::vector<std::string> ReadAll(const std::string& bytes) {
    std::filesystem::path path = Scratch("lines.txt");
    // The unnamed stream is flushed and closed at the end of this statement, so the reader below
    // sees every byte.
    std::ofstream(path, std::ios::binary) << bytes;
    std::vector<std::string> lines;
    TextFile* file = OpenTextFileForReading(path.string());
    EXPECT_NE(file, nullptr);
    while (file && !TextFileAtEnd(file)) lines.push_back(ReadTextLine(file));
    CloseTextFile(file);
    std::filesystem::remove(path);
    return lines;
}

TEST(TextFileTest, EveryLineEndingEndsALine) {
    using Lines = std::vector<std::string>;
    std::string nul(1, '\0');
    EXPECT_EQ(ReadAll(""), Lines{});
    // A NUL ends a line just as LF, CR and CRLF do.
    EXPECT_EQ(ReadAll("a\nb\rc\r\nd" + nul + "e"), (Lines{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(ReadAll("a\n"), Lines{"a"}) << "no extra empty line after the last ending";
    // The CR ends one empty line, the CRLF a second, and the LF a third.
    EXPECT_EQ(ReadAll("\r\r\n\n"), (Lines{"", "", ""}));
    EXPECT_EQ(ReadAll("a\rxb"), (Lines{"a", "xb"})) << "a lone CR leaves the next byte to the next line";
    // An LF followed by a CR is two endings, not one: the CR ends an empty line of its own.
    EXPECT_EQ(ReadAll("a\n\r"), (Lines{"a", ""}));
    std::string longLine(70000, 'x'); // longer than the reader's buffer
    // With the 65536-byte buffer that the split case below assumes, the 'y' is the first buffer's
    // last byte, so a join of buffers that dropped or doubled a byte would differ.
    longLine[65535] = 'y';
    EXPECT_EQ(ReadAll(longLine + "\r\n" + "end"), (Lines{longLine, "end"}));
    std::string split(65535, 'z'); // CR as the buffer's last byte, LF as the next buffer's first
    EXPECT_EQ(ReadAll(split + "\r\nq"), (Lines{split, "q"}));
    // 131072 is two buffers of 65536, so the NUL is the third buffer's first byte.
    std::string twoBuffers(131072, 'w'); // ends exactly where the second buffer does
    EXPECT_EQ(ReadAll(twoBuffers + nul + "next\n"), (Lines{twoBuffers, "next"}));
    // The last line has no ending but still counts; with the 6 bytes of "first\r" it spans four
    // buffers.
    std::string unended(200001, 'u');
    EXPECT_EQ(ReadAll("first\r" + unended), (Lines{"first", unended}));
}

TEST(TextFileTest, ALongLineIsHeldAtItsSize) {
    // A line of megabytes is read into a string made at its size, not one grown to twice that.
    std::vector<std::string> lines = ReadAll(std::string(3'000'000, 'm') + "\n" + std::string(5, 'n'));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 3'000'000u);
    // A string grown by doubling would have about 4 MiB of room; this allows only its size plus
    // one buffer.
    EXPECT_LT(lines[0].capacity(), 3'000'000u + 65536u);
}

TEST(TextFileTest, AMissingFileOrADirectoryCannotBeOpened) {
    EXPECT_EQ(OpenTextFileForReading(Scratch("missing").string()), nullptr);
    std::filesystem::create_directories(Scratch("directory"));
    EXPECT_EQ(OpenTextFileForReading(Scratch("directory").string()), nullptr) << "no text to read, not an empty page";
    std::filesystem::remove(Scratch("directory"));
}

class TemporaryDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Whether the variable was set at all is kept apart from its value, so that TearDown can
        // unset it rather than set it empty.
        saved = old ? old : "";
        had = old != nullptr;
        directory = Scratch("runtime");
        std::filesystem::create_directory(directory);
        setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
    }
    void TearDown() override {
        if (had) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(directory);
    }
    std::filesystem::path directory;
    std::string saved;
    bool had = false;
};

TEST_F(TemporaryDirectoryTest, MakesAPrivateFolderOfItsOwnInTheRuntimeDirectoryAndLeavesThatAsItWas) {
    // The runtime directory is opened to 0755 first, so the check below shows that
    // TemporaryDirectory left its mode alone.
    chmod(directory.c_str(), 0755);
    EXPECT_EQ(TemporaryDirectory(), (directory / "muzyka").string() + "/");
    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "the user's folder keeps its mode";
    ASSERT_EQ(stat((directory / "muzyka").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The second call must find the folder and take it back to 0700.
    chmod((directory / "muzyka").c_str(), 0755); // made readable since: private again
    EXPECT_EQ(TemporaryDirectory(), (directory / "muzyka").string() + "/");
    ASSERT_EQ(stat((directory / "muzyka").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TemporaryDirectoryTest, RefusesAFolderOfAnotherUserOrALink) {
    std::filesystem::path elsewhere = Scratch("elsewhere");
    std::filesystem::create_directory(elsewhere);
    // The link's target is this user's own directory, so it is the link itself that is refused.
    std::filesystem::create_directory_symlink(elsewhere, directory / "muzyka");
    EXPECT_EQ(TemporaryDirectory(), "") << "a link is never followed";
    std::filesystem::remove(directory / "muzyka");
    std::filesystem::remove(elsewhere);
    if (getuid() == 0) { // only root can give a directory away
        std::filesystem::create_directory(directory / "muzyka");
        // The folder is given to another user and group, so ownership alone must make it refused.
        ASSERT_EQ(chown((directory / "muzyka").c_str(), 65534, 65534), 0);
        EXPECT_EQ(TemporaryDirectory(), "");
    }
}

} // namespace
