// A folder of every kind of file a collection holds, made by the ffmpeg program: formats TagLib
// does not know, files whose container tells no length or one that lies, and a film. What is
// listed is exactly what plays: every listed track answers 200 with an MP3 as long as the file
// decodes to, and nothing else is listed.
#include "../../server/library/music_library.h"
#include "../../server/service/music_server.h"
#include "../../server/accounts/accounts.h"
#include "../support/mp3_decode.h"
#include "../support/test_files.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;

// A sine of the given length in the file, with ffmpeg's output options; "| cat >" writes it
// through a pipe, as a stream is written, so that its container cannot go back to say its length.
bool Make(const fs::path& path, double seconds, const std::string& options, bool throughPipe = false) {
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                          std::to_string(seconds) + " -metadata artist=Formats " + options + " " +
                          (throughPipe ? "- | cat > " : "") + "'" + path.string() + "' 2>&1";
    return CommandOutput(command).empty() && fs::file_size(path) > 0;
}

// A FLAC whose header claims eleven hours: the 36 bits of its total samples in STREAMINFO.
bool ClaimHours(const fs::path& path) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    unsigned char bits[8];
    file.seekg(18);
    file.read(reinterpret_cast<char*>(bits), 8);
    std::uint64_t value = 0;
    for (unsigned char byte : bits) value = value << 8 | byte;
    value = (value & ~((std::uint64_t(1) << 36) - 1)) | std::uint64_t(44100) * 3600 * 11;
    for (int i = 7; i >= 0; --i) bits[i] = static_cast<unsigned char>(value), value >>= 8;
    file.seekp(18);
    file.write(reinterpret_cast<const char*>(bits), 8);
    return bool(file);
}

TEST(EveryFormatTest, WhatIsListedPlaysAtTheLengthItDecodesTo) {
    char scratch[] = "/tmp/muzyka-formats-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    const fs::path root = scratch, music = root / "music";
    fs::create_directories(music);
    struct Case {
        const char* name;
        double seconds;
        const char* options;
        bool throughPipe = false;
    } cases[] = {
        {"adts.aac", 2.5, "-c:a aac -f adts"},
        {"matroska.mka", 2.5, "-c:a flac"},
        {"true audio.tta", 2.5, "-c:a tta"},
        {"ac3.ac3", 2.5, "-c:a ac3"},
        {"eac3.eac3", 2.5, "-c:a eac3"},
        {"flac in mp4.mp4", 2.5, "-c:a flac -strict -2"},
        {"opus in mp4.mp4", 2.5, "-c:a libopus -strict -2"},
        {"piped.flac", 2.0, "-c:a flac -f flac", true},
        {"piped.wav", 2.0, "-c:a pcm_s16le -f wav", true},
        {"hours.flac", 2.0, "-c:a flac"},
    };
    std::map<std::string, double> lengths; // by title
    for (const Case& c : cases) {
        ASSERT_TRUE(Make(music / ("Formats - " + std::string(c.name)), c.seconds, c.options, c.throughPipe)) << c.name;
        std::string name = c.name;
        lengths[name.substr(0, name.rfind('.'))] = c.seconds; // the title the name gives
    }
    ASSERT_TRUE(ClaimHours(music / "Formats - hours.flac"));
    // An MP3 of a second, and after it 400 KB of what is no MP3 (the rest of a file lost).
    const fs::path damaged = music / "Formats - damaged.mp3";
    ASSERT_TRUE(Make(damaged, 1.0, "-c:a libmp3lame -b:a 128k -write_xing 0")); // its length by its bit rate and size
    {
        std::ofstream out(damaged, std::ios::binary | std::ios::app);
        std::minstd_rand noise(7);
        for (int i = 0; i < 400 * 1024; ++i) out.put(char(noise() >> 7));
    }
    lengths["damaged"] = 1.0;
    // A FLAC cut short: its header tells 2 s, its frames hold what ffmpeg decodes of them.
    const fs::path cut = music / "Formats - cut.flac";
    ASSERT_TRUE(Make(cut, 2.0, "-c:a flac"));
    fs::resize_file(cut, fs::file_size(cut) / 2);
    std::string decodedBytes = CommandOutput("ffmpeg -nostdin -v quiet -i '" + cut.string() + "' -ac 1 -ar 48000 -f s16le - | wc -c");
    lengths["cut"] = std::atof(decodedBytes.c_str()) / 2 / 48000;
    ASSERT_GT(lengths["cut"], 0.5);
    ASSERT_LT(lengths["cut"], 1.5);
    ASSERT_EQ(CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=64x48 -f lavfi -i sine=duration=1 "
                            "-c:v mpeg4 -c:a flac '" + (music / "Formats - film.mkv").string() + "' 2>&1"), "");

    MusicLibrary library({music.string()}, (root / "library.sqlite").string());
    ScanFigures figures;
    library.StartWalker([&](const ScanFigures& scanned) { figures = scanned; });
    library.WaitForFirstScan();
    EXPECT_EQ(figures.tracks, std::int64_t(std::size(cases)) + 2);
    EXPECT_EQ(figures.leftOutByReason, (std::map<std::string, std::int64_t>{{"video", 1}}));
    EXPECT_GE(figures.measured, 4) << "the piped FLAC, the one that claims hours, the one cut short and the damaged MP3";

    MusicServer server("muzyka.home.arpa", library, std::make_unique<AccountStore>((root / "accounts.sqlite").string()),
                       Access::OpenStreams);
    int port = server.Start();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    std::vector<CatalogueTrack> tracks = library.Search("formats", 100);
    ASSERT_EQ(tracks.size(), std::size(cases) + 2);
    for (const CatalogueTrack& track : tracks) {
        SCOPED_TRACE(track.title);
        ASSERT_EQ(lengths.count(track.title), 1u);
        double seconds = lengths[track.title];
        EXPECT_EQ(track.seconds, int(seconds)) << "the length listed";
        if (track.title == "damaged") continue; // an MP3 goes out as it is
        auto answer = client.Get("/u1/audio/" + track.file + ".mp3", {{"Host", "cs1.muzyka.home.arpa"}});
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));
        Decoded decoded = DecodeMp3(answer->body);
        EXPECT_NEAR(double(decoded.left.size()) / 48000, seconds, 0.05) << "what the file decodes to, and no more";
    }
    server.Stop();
    fs::remove_all(root);
}

} // namespace
