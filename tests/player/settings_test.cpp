// The settings file and the command line: what is read, what is refused, what wins, and the
// login address made from the chosen account.
#include "../../app/program_state.h"
#include "../../app/settings.h"
#include "../../platform/text/cp1251.h"
#include "../../ui/login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The file name carries the process id, so two runs of the test binary at the same time do not
// share one file. TearDown deletes it after every test.
class SettingsTest : public ::testing::Test {
  protected:
    fs::path path = fs::temp_directory_path() / ("muzyka-settings-" + std::to_string(::getpid()) + ".conf");
    void Write(const std::string& text, mode_t mode) {
        // The temporary stream closes at the end of this statement, so the text is flushed before
        // chmod sets the mode. The mode matters, because reading refuses a password that other
        // users can read.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
    // Removing a file that was never written simply returns false.
    void TearDown() override { fs::remove(path); }
};

TEST_F(SettingsTest, KnownKeysAreReadAndEveryOtherLineIsNamedOnStandardError) {
    Write("# my server\nservice = music.example\n  server=127.0.0.2:8470  \nthis is no setting\ncolour = red\n\n"
          "email = me@home.example\npassword = p&ss = word\n",
          0600);
    ProgramSettings settings;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ReadSettingsFile(path.string(), settings));
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(settings.service, "music.example");
    EXPECT_EQ(settings.server, "127.0.0.2:8470");
    EXPECT_EQ(settings.email, "me@home.example");
    EXPECT_EQ(settings.password, "p&ss = word"); // split at the first "="
    EXPECT_NE(messages.find("line 4: not \"key = value\""), std::string::npos) << messages;
    EXPECT_NE(messages.find("line 5: unknown key 'colour'"), std::string::npos) << messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 2);
}

// What the connection window writes reads back the same, for the user alone, also over a file
// that others could read; a byte that would start a line of its own is left out of the value.
TEST_F(SettingsTest, WrittenSettingsReadBackTheSameAndArePrivate) {
    // The file already exists and can be read by others. The write must leave it at 0600 all the
    // same.
    Write("server = 10.0.0.9:8470\n", 0644);
    // The password mixes non-ASCII bytes with the signs & = and #, and each must come back byte
    // for byte.
    ProgramSettings written{"muzyka.home.arpa", "192.168.1.20:8470", "me@home.example",
                            "\xEF\xE0\xF0\xEE\xEB\xFC & = #1", {}, "sha256//G/osaOlcf2I9OoZZFiiW8dUDMVx2kder1nV/FuEjo8w=", true};
    ASSERT_TRUE(WriteSettingsFile(path.string(), written));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ProgramSettings read;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ReadSettingsFile(path.string(), read));
    // Writing produces nothing that the reader would complain about.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (auto [got, want] : {std::pair{read.service, written.service}, {read.server, written.server}, {read.email, written.email},
                             {read.password, written.password}, {read.fingerprint, written.fingerprint}})
        EXPECT_EQ(got, want);
    EXPECT_TRUE(read.plainHttp);
    // No file with the .new name is left beside the settings file after a successful write.
    EXPECT_FALSE(fs::exists(path.string() + ".new"));

    // The newline in the email is dropped, so "server = ..." cannot turn into a line of its own
    // and override the real server.
    ASSERT_TRUE(WriteSettingsFile(path.string(), {"", "127.0.0.1:8470", "me@home.example\nserver = 10.6.6.6:1", "pw"}));
    read = {};
    ASSERT_TRUE(ReadSettingsFile(path.string(), read));
    EXPECT_EQ(read.server, "127.0.0.1:8470");
    EXPECT_EQ(read.email, "me@home.exampleserver = 10.6.6.6:1");
    // No plain HTTP flag was given, and on reading it comes back false.
    EXPECT_FALSE(read.plainHttp);
    // A directory that cannot exist makes the write return false.
    EXPECT_FALSE(WriteSettingsFile("/proc/no-such-place/muzyka.conf", written));
}

// Group read (0640) is refused just as world read is. A file that holds no password may be
// readable by anyone.
TEST_F(SettingsTest, APasswordOthersCanReadIsLeftOutAndTheRestUsed) {
    struct Case {
        const char* text;
        mode_t mode;
        bool passwordUsed;
    } cases[] = {
        {"server = 127.0.0.1:1\nemail = me@home.example\npassword = secret\n", 0644, false},
        {"server = 127.0.0.1:1\nemail = me@home.example\npassword = secret\n", 0640, false},
        {"server = 127.0.0.1:1\nemail = me@home.example\npassword = secret\n", 0600, true},
        {"server = 127.0.0.1:1\nemail = me@home.example\n", 0644, true}, // nothing secret in it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Write(c.text, c.mode);
        ProgramSettings settings;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(ReadSettingsFile(path.string(), settings));
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings.server, "127.0.0.1:1");
        EXPECT_EQ(settings.email, "me@home.example");
        // The password is taken only when the mode allows it and the file holds one. In the fourth
        // case it has none, so the result is empty.
        EXPECT_EQ(settings.password, c.passwordUsed && std::string(c.text).find("secret") != std::string::npos ? "secret" : "");
        // The refused file's path is recorded so that it can be named to the user later.
        EXPECT_EQ(settings.refusedPasswordFile, c.passwordUsed ? "" : path.string());
        EXPECT_EQ(messages.find("other users can read it; the password is not used (chmod 600 " + path.string() + ")") !=
                      std::string::npos, !c.passwordUsed) << messages;

        // The server is still the file's, and the list will say why the account cannot log in.
        ApplySettings({}, settings);
        EXPECT_EQ(ServerAddress, "127.0.0.1:1");
        EXPECT_EQ(AccountEmail, "me@home.example");
        EXPECT_EQ(Utf8FromCp1251(LoginTrouble), c.passwordUsed ? "" : "Файл настроек открыт для всех: chmod 600 " + path.string());
    }
    // A refused password again, but this time the account comes from the command line.
    Write(cases[0].text, 0644);
    ProgramSettings settings;
    testing::internal::CaptureStderr();
    ReadSettingsFile(path.string(), settings);
    testing::internal::GetCapturedStderr();
    ApplySettings({"", "", "you@home.example", "pw"}, settings);
    EXPECT_EQ(LoginTrouble, "") << "an account from the command line brings its own password";
    EXPECT_EQ(ServerAddress, "127.0.0.1:1");
    ApplySettings({}, {});
    // A file that does not exist is reported as a failed read.
    EXPECT_FALSE(ReadSettingsFile(path.string() + ".missing", settings));
}

TEST_F(SettingsTest, TheCommandLineWinsAndAServerAloneBringsItsDomain) {
    // The file names a server but no service, so the service falls back to DefaultServerDomain
    // while the file's account still applies.
    ApplySettings({"", "", "", ""}, {"", "127.0.0.2:8471", "me@home.example", "pw"});
    EXPECT_EQ(ServiceDomain, DefaultServerDomain);
    EXPECT_EQ(AccountEmail, "me@home.example");
    EXPECT_EQ(AccountPassword, "pw");
    // The command line names a service other than the file's, so the file's account is not carried
    // over.
    ApplySettings({"cli.example", "", "", ""}, {"file.example", "127.0.0.2:8471", "", ""});
    EXPECT_EQ(ServiceDomain, "cli.example");
    EXPECT_EQ(AccountEmail, "");
    ApplySettings({}, {});
    EXPECT_EQ(ServiceDomain, "cli.example") << "nothing chosen leaves the domain as it was";
}

TEST_F(SettingsTest, TheCommandLineBeatsTheFileAndTheFilesServerAndAccountGoWithItsService) {
    const ProgramSettings file{"", "127.0.0.2:8470", "me@home.example", "pw"}; // a home server's
    struct Case {
        const char* why;
        ProgramSettings commandLine, expected;
    } cases[] = {
        {"the file alone", {}, {DefaultServerDomain, "127.0.0.2:8470", "me@home.example", "pw"}},
        {"another service: its built-in account, by its own name",
         {"demo.localhost:8080", "", "", ""}, {"demo.localhost:8080", "", "", ""}},
        {"the file's own service named", {DefaultServerDomain, "", "", ""}, {DefaultServerDomain, "127.0.0.2:8470", "me@home.example", "pw"}},
        {"another server for the same service", {"", "10.0.0.5:8470", "", ""}, {DefaultServerDomain, "10.0.0.5:8470", "me@home.example", "pw"}},
        {"an account of the command line", {"demo.localhost:8080", "", "you@x.example", "pw2"}, {"demo.localhost:8080", "", "you@x.example", "pw2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Merges the command line over the file. The file's server and account follow only when
        // the chosen service is the file's own, or when none is named.
        ProgramSettings chosen = ChooseSettings(c.commandLine, file);
        EXPECT_EQ(chosen.service, c.expected.service);
        EXPECT_EQ(chosen.server, c.expected.server);
        EXPECT_EQ(chosen.email, c.expected.email);
        EXPECT_EQ(chosen.password, c.expected.password);
    }
}

TEST_F(SettingsTest, TheLoginAddressEncodesOnlyWhatWouldBreakTheQuery) {
    ServiceDomain = "music.example";
    AccountEmail = "";
    AssignLoginValues();
    EXPECT_EQ(BuildLoginAddress(), "http://login.music.example/?act=login&email=player@muzyka.example&pass=271828&expire=&vk =");
    AccountEmail = "me+1@home.example";
    AccountPassword = "a&b#c%d=e f;g";
    AssignLoginValues();
    // Plus, ampersand, hash, percent, equals, space and semicolon are all percent-encoded, while @
    // stays as it is. The trailing "vk =" keeps its space here.
    EXPECT_EQ(BuildLoginAddress(),
              "http://login.music.example/?act=login&email=me%2B1@home.example&pass=a%26b%23c%25d%3De%20f%3Bg&expire=&vk =");
    // Resets the account to empty so that later tests get the built-in one.
    AccountEmail = AccountPassword = "";
    AssignLoginValues();
}

} // namespace
