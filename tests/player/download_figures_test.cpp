// The download's figures, label texts, Content-Length reading and file name rule, as tables.
#include "../../download/download_figures.h"
#include "../../platform/text/cp1251.h"

#include "../../server/demo/mp3_encoder.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The figure is bytes over 1048576, printed with six decimals, so 1000000 bytes give 0.953674.
// 3000000000 shows that counts past 2 GiB are not cut to 32 bits.
TEST(DownloadFiguresTest, MegabyteFiguresAreSinglePrecisionWithSixDecimals) {
    struct Case {
        std::int64_t bytes;
        const char* figure;
    } cases[] = {
        {0, "0.000000"}, {1000000, "0.953674"}, {5000000, "4.768372"}, {123456789, "117.737572"},
        {3000000000LL, "2861.022949"}, // past 2 GiB
    };
    for (const Case& c : cases) EXPECT_EQ(MegabyteFigure(c.bytes), c.figure) << c.bytes;
    // Two spaces after the colon, four before the unit.
    EXPECT_EQ(SizeLabelText(5000000), "\xD0\xE0\xE7\xEC\xE5\xF0 \xF4\xE0\xE9\xEB\xE0 :  4.768372    \xCC\xE1\xE0\xE9\xF2");
    EXPECT_EQ(ReceivedLabelText(0), "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE \xE1\xE0\xE9\xF2 :  0.000000    \xCC\xE1\xE0\xE9\xF2");
}

// Leading spaces and tabs are skipped and a sign is read. Digits stop at the first other byte, and
// no digits give 0. 4294967296 shows that the value is kept in 64 bits.
TEST(DownloadFiguresTest, ContentLengthAnswersReadAsNumbers) {
    struct Case {
        const char* answer;
        std::int64_t value;
    } cases[] = {
        {"5000000", 5000000}, {" 5000000", 5000000}, {"\t 42", 42},  {"+12", 12},
        {"-7", -7},           {"12ab", 12},          {"abc", 0},     {"", 0},
        {"                    ", 0}, {"4294967296", 4294967296LL}, {"+", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadContentLength(c.answer), c.value) << '"' << c.answer << '"';
}

// The cases fit one rule: the first two bytes go, then every leading space. So "105    Depeche..."
// loses "10" and keeps "5    Depeche...". Slashes and control bytes become underscores, as does a
// name made only of dots. A name left as ".mp3" gets the row's number before it.
TEST(DownloadFiguresTest, FileNameLosesTheRowNumberAndLeadingSpacesAndStaysInTheDirectory) {
    struct Case {
        std::string downloadFileName;
        std::string name;
    } cases[] = {
        {"0      Depeche Mode - Home.mp3", "Depeche Mode - Home.mp3"},    // one digit, six spaces
        {"42    Depeche Mode - Home.mp3", "Depeche Mode - Home.mp3"},     // two digits, four spaces
        {"105    Depeche Mode - Home.mp3", "5    Depeche Mode - Home.mp3"}, // three digits: the last stays
        {"7        Spaced title.mp3", "Spaced title.mp3"},                // a title's own leading spaces go too
        {"0      \tTabbed.mp3", "_Tabbed.mp3"},                           // only spaces; a tab is a control byte
        {".mp3", "p3"}, {"ab", ""}, {"", ""},
        {"0      AC/DC - Back In Black.mp3", "AC_DC - Back In Black.mp3"},
        {"0      ../../etc/passwd.mp3", ".._.._etc_passwd.mp3"},
        {"xx..", "__"}, {"xx.", "_"},
        {std::string("0      nul\0byte.mp3", 19), "nul_byte.mp3"},
        {"0      esc\x1B[31m \x01 del\x7F.mp3", "esc_[31m _ del_.mp3"},   // control bytes, as "/"
        {"5      .mp3", "5.mp3"}, {"12    .mp3", "12.mp3"},                // no title: the row's number
        {"3         .mp3", "3.mp3"},
    };
    for (const Case& c : cases) EXPECT_EQ(DownloadFileNameRule(c.downloadFileName), c.name) << c.downloadFileName;
}

// Names of 300 and 100000 letters, in one-, two- and three-byte UTF-8 forms, are cut to fit. In
// each case the name with .part added takes 251 to 255 UTF-8 bytes and keeps its .mp3 and its
// first letters.
TEST(DownloadFiguresTest, AnOverlongNameIsShortenedBeforeItsMp3) {
    for (std::size_t length : {300, 100000})
    for (char letter : {'a', '\xDF', '\x88'}) { // "Я" takes two bytes in UTF-8, the euro sign three
        std::string name = DownloadFileNameRule("0      " + std::string(length, letter) + ".mp3");
        SCOPED_TRACE(int(letter));
        ASSERT_GE(name.size(), 4u);
        EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
        EXPECT_EQ(name.substr(0, 5), std::string(5, letter));
        EXPECT_LE(Utf8FromCp1251(name + ".part").size(), 255u);
        EXPECT_GT(Utf8FromCp1251(name + ".part").size(), 250u) << "no shorter than it must be";
    }
}

TEST(DownloadFiguresTest, ATrackIsToldFromAPageOrMadeUpBytes) {
    // Two short tone files, one at 44100 Hz stereo and 128 kb/s, the other at 22050 Hz mono and 32
    // kb/s.
    const std::string mp3 = EncodeMp3(SineSamples(440, 0.5, 0.5, 44100, 2), 44100, 2, 128);
    const std::string lowRate = EncodeMp3(SineSamples(440, 0.5, 0.5, 22050, 1), 22050, 1, 32); // MPEG 2
    std::string madeUp(16384, '\0');
    // 16 KiB of bytes from a fixed formula, the same on every run.
    for (std::size_t i = 0; i < madeUp.size(); ++i) madeUp[i] = char((i * 2654435761u + 7) >> 13);
    struct Case {
        const char* name;
        std::string body;
        bool audio;
    } cases[] = {
        {"an MP3 file", mp3, true},
        {"MPEG 2 at 32 kb/s", lowRate, true},
        {"an ID3 tag first", "ID3\x04\x00\x00\x00\x00\x00\x10" + std::string(100, 'x'), true},
        {"a little junk, then frames", "junk" + mp3, true},
        {"ends within its first frame", mp3.substr(0, 100), true},
        {"empty", "", false},
        {"a page", "<html><head><title>Welcome</title></head><body>Sign in to the network</body></html>\n", false},
        {"made-up bytes", madeUp, false},
        {"one header, then no frame where the next must be", mp3.substr(0, 4) + std::string(2000, 'x'), false},
    };
    // Only the first MpegAudioTestBytes bytes of each body, or fewer, are judged.
    for (const Case& c : cases) EXPECT_EQ(LooksLikeMpegAudio(c.body.data(), std::min(c.body.size(), MpegAudioTestBytes)), c.audio) << c.name;
}

// The shift brings the size within int range. 2^40 shifted by 10 is 2^30, while shifted by 9 it
// would be 2^31, one past INT_MAX. 3000000000 shifted by 1 is 1500000000.
TEST(DownloadFiguresTest, ProgressCountsInUnitsThatFitItsRange) {
    EXPECT_EQ(ProgressShift(0), 0);
    EXPECT_EQ(ProgressShift(5000000), 0);
    EXPECT_EQ(ProgressShift(INT_MAX), 0);
    EXPECT_EQ(ProgressShift(std::int64_t(INT_MAX) + 1), 1);
    EXPECT_EQ(ProgressShift(3000000000LL), 1);
    EXPECT_EQ(ProgressShift(std::int64_t(1) << 40), 10);
}

} // namespace
