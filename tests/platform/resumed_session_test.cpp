// A body broken off whose session the server has forgotten meanwhile (a password changed, a
// restart without its state): asking for the rest is answered 403, a login is made with the
// address of the last one, and the rest comes with the new session, every byte once.
#include "../../platform/web/web.h"
#include "../../server/accounts/accounts.h"
#include "../../server/demo/fault_layer.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/audio_test_support.h"
#include "../support/library_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

constexpr const char* Email = "resume@home.example";
constexpr const char* Password = "first-password";

struct Read {
    std::string bytes;
    BodyEnd end = BodyEnd::Reading;
    int status = 0;
};

Read ReadWhole(BodyReader* reader) {
    Read read;
    char block[65536];
    while (std::size_t count = ReadBodyBlock(reader, block, sizeof block)) read.bytes.append(block, count);
    read.end = BodyReaderEnd(reader, read.status);
    return read;
}

int Logins(const std::vector<std::string>& log) {
    return int(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("login.", 0) == 0; }));
}

TEST(ResumedSessionTest, TheRestOfABodyIsAskedForWithANewLoginWhenTheSessionWentMeanwhile) {
    LibraryUnderTest under;
    ASSERT_GT(under.port, 0);
    const std::string state = (under.root / "state/accounts.sqlite").string();
    ASSERT_TRUE(AccountStore(state).Add(Email, Password));
    // The library's server, its track cut off half-way unless a range is asked for.
    MusicServer server("muzyka.home.arpa", *under.index, std::make_unique<AccountStore>(state), Access::SessionRequired);
    server.requestLogLines = 100;
    FaultLayer faults(server);
    const std::string mp3 = EncodeMp3(SineSamples(500, 0.5, 20.0, 44100, 2), 44100, 2, 128);
    faults.ServeAudioFile("long", mp3, Behaviour::CutUnlessRanged);
    int port = server.Start();
    ASSERT_GT(port, 0);
    ConnectEveryRequestTo("127.0.0.1:" + std::to_string(port));
    const std::string login = std::string("http://login.muzyka.home.arpa/?act=login&email=") + Email + "&pass=" + Password;
    const std::string track = "http://cs1.muzyka.home.arpa/u1/audio/long.mp3";
    const std::string scratch = (under.root / "login-page").string();

    ASSERT_TRUE(URLDownloadToFileA(login, scratch)) << "the login that opens the first session";
    SetSessionRenewal(login);
    BodyReader* reader = CreateBodyReader(track);
    WaitForHeaders(reader);
    // The first answer has come with the session; the session ends before the rest is asked for.
    ASSERT_TRUE(AccountStore(state).ChangePassword(Email, Password));
    std::size_t mark = server.RequestLog().size();
    Read read = ReadWhole(reader);
    CloseBodyReader(reader);
    std::vector<std::string> log = server.RequestLog();
    log.erase(log.begin(), log.begin() + std::ptrdiff_t(mark));
    EXPECT_EQ(read.end, BodyEnd::Complete);
    EXPECT_GE(Logins(log), 1) << "a login of the transfer's own";
    EXPECT_TRUE(read.bytes == mp3) << read.bytes.size() << " bytes of " << mp3.size();
    EXPECT_NE(log.back().find("/audio/long.mp3"), std::string::npos);
    EXPECT_NE(log.back().find(" session"), std::string::npos) << log.back();
    SetSessionRenewal("");
    ConnectEveryRequestTo("");
}

} // namespace
