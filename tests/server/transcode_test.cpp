// Music files of every format, made for the test by the ffmpeg program, turned into MP3 by the
// server's transcoder and read back by libmpg123 (as the player reads them) and by ffprobe.
#include "../../server/accounts/accounts.h"
#include "../../server/library/music_library.h"
#include "../../server/service/music_server.h"
#include "../../server/transcode/mp3_transcoder.h"
#include "../support/audio_test_support.h"
#include "../support/mp3_decode.h"
#include "../support/test_files.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each caller treats an empty result as success, because the commands run ffmpeg with -v error and
// send its error output into the result with 2>&1.
std::string RunCommand(const std::string& command) { return CommandOutput(command); }

// A sine of 440 Hz of the given length, made by ffmpeg with the given output options.
bool MakeTone(const fs::path& path, double seconds, int rate, const std::string& options) {
    // The tone's rate is set at the generator, while codec, channel count and sample format come
    // from options; -nostdin keeps ffmpeg off the test's input, and -y lets each loop case
    // overwrite a file of the same name.
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                          ":duration=" + std::to_string(seconds) + " " + options + " '" + path.string() + "' 2>&1";
    // Success needs both an empty output and a file on disk, since ffmpeg at -v error prints
    // nothing when it succeeds.
    return RunCommand(command).empty() && fs::exists(path);
}

// Next appends to mp3 until it returns false, so the result is the whole output, tag included,
// which the tests compare with Plan().bytes.
std::string TranscodeWhole(Mp3Transcoder& transcoder) {
    std::string mp3;
    while (transcoder.Next(mp3)) {
    }
    return mp3;
}

class TranscodeTest : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place and returns null on failure, so the assertion stops the
    // test before folder is used; TearDown removes the folder and everything in it.
    void SetUp() override {
        char scratch[] = "/tmp/muzyka-transcode-XXXXXX";
        ASSERT_TRUE(mkdtemp(scratch));
        folder = scratch;
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

// Each case makes a source with ffmpeg and transcodes it at 192 kbps. The plan made at Open is
// checked against the bytes produced, the decoded samples and ffprobe's length, and a second
// transcode must match the first.
TEST_F(TranscodeTest, EveryFormatBecomesAnMp3OfExactlyItsLengthTheSameEachTime) {
    struct Case {
        const char* name;
        int rate;
        const char* options;
        // Mono is expected to stay 1 channel, and the 6-channel surround source is expected to
        // come out as 2.
        int channels; // of the MP3
    } cases[] = {
        {"tone.flac", 44100, "-ac 2 -c:a flac", 2},
        {"tone.ogg", 44100, "-ac 2 -c:a libvorbis", 2},
        {"tone.opus", 48000, "-ac 2 -c:a libopus", 2},
        {"tone.m4a", 44100, "-ac 2 -c:a aac", 2},
        {"alac.m4a", 44100, "-ac 2 -c:a alac", 2},
        {"tone.wav", 44100, "-ac 2 -c:a pcm_s16le", 2},
        {"tone.aiff", 44100, "-ac 2", 2},
        {"tone.wv", 44100, "-ac 2 -c:a wavpack", 2},
        {"tone.wma", 44100, "-ac 2 -c:a wmav2", 2},
        {"mono.flac", 22050, "-ac 1 -c:a flac", 1},
        {"hires.flac", 96000, "-ac 2 -c:a flac -sample_fmt s32", 2},
        {"surround.flac", 48000, "-ac 6 -c:a flac", 2},
    };
    // The length is not a whole number of frames: at 48 kHz it is 154,416 samples, 134.04 frames
    // of 1152, so the last frame needs padding.
    const double seconds = 3.217;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path source = folder / c.name;
        ASSERT_TRUE(MakeTone(source, seconds, c.rate, c.options));
        Mp3Transcoder transcoder;
        std::string why;
        // 192 is the bitrate; on failure, why receives the reason, which is streamed into the
        // assertion message.
        ASSERT_TRUE(transcoder.Open(source.string(), 192, why)) << why;
        const TranscodePlan& plan = transcoder.Plan();
        EXPECT_EQ(plan.channels, c.channels);
        // The plan's length may differ from 3.217 s by up to 50 ms, so anything from 3.167 to
        // 3.267 s passes.
        EXPECT_NEAR(plan.Seconds(), seconds, 0.05);
        std::string mp3 = TranscodeWhole(transcoder);
        // plan.bytes is known before encoding starts, and the output must match it exactly; the
        // served test later relies on this for Content-Length.
        ASSERT_EQ(std::int64_t(mp3.size()), plan.bytes) << "the length promised before the first byte";
        // After the tag, the body must be a whole number of frames of frameBytes each; a remainder
        // would mean a partial frame.
        EXPECT_EQ((plan.bytes - plan.tagBytes) % plan.frameBytes, 0);

        Decoded decoded = DecodeMp3(mp3);
        // Sources at 22.05, 44.1, 48 and 96 kHz are all expected to come out at 48 kHz.
        EXPECT_EQ(decoded.rate, 48000);
        EXPECT_EQ(decoded.channels, c.channels);
        // An exact match means no delay or padding samples are left at either end of the decoded
        // audio.
        EXPECT_EQ(std::int64_t(decoded.left.size()), plan.samples) << "every sample planned, gapless";
        // The first and last 0.1 s (4800 samples each, 9600 in all) are left out of the frequency
        // measurement, so edge effects cannot shift it off 440 ± 1 Hz.
        EXPECT_NEAR(ToneFrequency(decoded.left.data() + 4800, decoded.left.size() - 9600, 48000), 440.0, 1.0);

        // ffprobe's length counts whole frames, the encoder's delay and padding with them, as it
        // does for any MP3 of LAME's: the frames planned.
        std::ofstream(folder / "out.mp3", std::ios::binary) << mp3;
        // atof gives 0 if ffprobe prints nothing, which then fails the comparison below.
        double probed = std::atof(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + (folder / "out.mp3").string() + "'").c_str());
        // If plan.frames were 136, the expected length would be 136 × 1152 / 48000 = 3.264 s; the
        // 1 ms tolerance leaves no room for a frame more or less.
        EXPECT_NEAR(probed, plan.frames * 1152 / 48000.0, 0.001) << "ffprobe's length";

        // A fresh transcoder on the same source must give identical bytes, so a cached copy and a
        // new transcode can stand in for each other, ranges included.
        Mp3Transcoder again;
        ASSERT_TRUE(again.Open(source.string(), 192, why));
        EXPECT_TRUE(TranscodeWhole(again) == mp3) << "the same bytes each time";
    }
}

// The MP3's samples line up with the source's at every rate: a click at half a second and one
// just before the end come out where they were (the resampler's own delay dropped, nothing of
// the end lost), in an MP3 of exactly the source's length.
TEST_F(TranscodeTest, TheSoundLinesUpWithTheSourceAtEveryRate) {
    // 11025 and 44100 do not divide 48000 evenly, so the conversion lands on fractional positions.
    for (int rate : {8000, 11025, 22050, 32000, 44100, 48000}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        fs::path source = folder / ("clicks-" + std::to_string(rate) + ".wav");
        // At 44100 Hz, first = 22050 and last = 66150 − 441 = 65709; at 8000 Hz they are 4000 and
        // 11920.
        const int first = rate / 2, last = rate * 3 / 2 - rate / 100; // 10 ms before the end of 1.5 s
        // The expression is 0.9 on exactly those two sample indices and 0 elsewhere; its commas
        // are backslash-escaped so the filter parser does not split at them.
        std::string clicks = "aevalsrc='if(eq(n\\," + std::to_string(first) + ")+eq(n\\," + std::to_string(last) +
                             ")\\,0.9\\,0)':s=" + std::to_string(rate) + ":d=1.5";
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i " + clicks + " -c:a pcm_s16le '" + source.string() + "' 2>&1"), "");
        Mp3Transcoder transcoder;
        std::string why;
        ASSERT_TRUE(transcoder.Open(source.string(), 320, why)) << why;
        // 1.5 s at 48 kHz is 72,000 samples; the 3-sample slack allows for rounding in the rate
        // conversion.
        EXPECT_NEAR(double(transcoder.Plan().samples), 72000.0, 3.0);
        Decoded decoded = DecodeMp3(TranscodeWhole(transcoder));
        // This is an assertion rather than an expectation because the searches below index
        // decoded.left up to 48000 and up to its end.
        ASSERT_EQ(std::int64_t(decoded.left.size()), transcoder.Plan().samples);
        // Returns the index of the largest-magnitude sample in [from, to), which here is where a
        // click landed.
        auto loudest = [&](std::size_t from, std::size_t to) {
            return std::size_t(std::max_element(decoded.left.begin() + std::ptrdiff_t(from), decoded.left.begin() + std::ptrdiff_t(to),
                                                [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - decoded.left.begin());
        };
        // At 44100 Hz, sample 65709 maps to 65709 × 48000 / 44100 ≈ 71519.2.
        auto at48k = [rate](int sample) { return double(sample) * 48000 / rate; };
        // The first 48,000 output samples hold only the first click, expected at about 24,000;
        // landing within one sample shows the resampler's delay was taken out.
        EXPECT_NEAR(double(loudest(0, 48000)), at48k(first), 1.0) << "the first click, half a second in";
        // The second window, from 48,000 to the end, holds the late click; finding it in place
        // shows the tail was flushed rather than cut.
        EXPECT_NEAR(double(loudest(48000, decoded.left.size())), at48k(last), 1.0) << "the last, 10 ms before the end";
    }
}

// A file of a few samples still makes an MP3 that both ffmpeg and the player's decoder read,
// holding those samples.
TEST_F(TranscodeTest, AFileOfAFewSamplesMakesAnMp3ThatDecodersRead) {
    // One and two samples are far shorter than one 1152-sample frame, and 600 is about half a
    // frame.
    for (int samples : {1, 2, 600}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        fs::path source = folder / "few.wav", made = folder / "few.mp3";
        // to_string prints six decimals, so d is 0.000021 for one sample and 0.012500 for 600.
        std::string generate = "aevalsrc='0.5*sin(n/10)':s=48000:n=" + std::to_string(samples) + ":d=" + std::to_string(samples / 48000.0);
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i \"" + generate + "\" -c:a pcm_s16le '" + source.string() + "' 2>&1"), "");
        Mp3Transcoder transcoder;
        std::string why;
        ASSERT_TRUE(transcoder.Open(source.string(), 128, why)) << why;
        std::string mp3 = TranscodeWhole(transcoder);
        // Even for one sample, the decoded length must equal the plan, so the delay and padding
        // removed outweigh the audio itself.
        EXPECT_EQ(std::int64_t(DecodeMp3(mp3).left.size()), transcoder.Plan().samples);
        std::ofstream(made, std::ios::binary) << mp3;
        // ffmpeg decodes into the null muxer with errors merged into the output, so any complaint
        // makes the string non-empty.
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + made.string() + "' -f null - 2>&1"), "") << "ffmpeg reads it";
    }
}

// A saved copy keeps what the source said of itself: an ID3v2.4 tag at the head, in the length
// promised, the same bytes each time, and decoders still give back every sample.
TEST_F(TranscodeTest, TheSourcesTagsAndCoverComeAheadOfTheMp3) {
    // The tone and a 16×16 picture are made separately, then muxed into tagged.flac with the
    // picture as an attached cover and four text tags, two of them non-ASCII UTF-8.
    ASSERT_TRUE(MakeTone(folder / "plain.flac", 2.0, 44100, "-ac 2 -c:a flac"));
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=red:s=16x16 -frames:v 1 '" + (folder / "cover.png").string() + "' 2>&1"), "");
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i '" + (folder / "plain.flac").string() + "' -i '" + (folder / "cover.png").string() +
                         "' -map 0:a -map 1 -c:a copy -c:v png -disposition:v attached_pic -metadata 'artist=\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE'"
                         " -metadata 'title=Bl\xC3\xA5 & Gr\xC3\xB8n' -metadata 'album=Live 1986' -metadata track=3/12 '" +
                         (folder / "tagged.flac").string() + "' 2>&1"),
              "");
    // The cover is read whole so it can be searched for, byte for byte, inside the MP3's tag.
    std::string cover;
    {
        std::ifstream in(folder / "cover.png", std::ios::binary);
        cover.assign(std::istreambuf_iterator<char>(in), {});
    }
    Mp3Transcoder transcoder;
    std::string why;
    ASSERT_TRUE(transcoder.Open((folder / "tagged.flac").string(), 128, why)) << why;
    const TranscodePlan& plan = transcoder.Plan();
    // The tag must be larger than the picture alone, because it also holds the text frames and
    // headers.
    ASSERT_GT(plan.tagBytes, std::int64_t(cover.size()));
    std::string mp3 = TranscodeWhole(transcoder);
    ASSERT_EQ(std::int64_t(mp3.size()), plan.bytes) << "the tag counted in the length promised";
    EXPECT_EQ((plan.bytes - plan.tagBytes) % plan.frameBytes, 0);
    // The first five bytes are the "ID3" magic, major version 4 and revision 0.
    EXPECT_EQ(mp3.substr(0, 5), std::string("ID3\x04\x00", 5));
    Decoded decoded = DecodeMp3(mp3);
    EXPECT_EQ(std::int64_t(decoded.left.size()), plan.samples) << "every sample planned, gapless, the tag passed over";

    // As a tag reader of another program sees it.
    std::ofstream(folder / "saved.mp3", std::ios::binary) << mp3;
    // default=nw=1 prints one "TAG:key=value" line per tag without section wrappers, which the
    // loop below matches line by line.
    std::string probed = RunCommand("ffprobe -v error -show_entries format_tags=artist,title,album,track -of default=nw=1 '" +
                                    (folder / "saved.mp3").string() + "'");
    for (const char* line : {"TAG:artist=\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE\n", "TAG:title=Bl\xC3\xA5 & Gr\xC3\xB8n\n",
                             "TAG:album=Live 1986\n", "TAG:track=3/12\n"})
        EXPECT_NE(probed.find(line), std::string::npos) << line << " in\n" << probed;
    // APIC is the ID3v2 frame id for an attached picture.
    EXPECT_NE(mp3.find("APIC"), std::string::npos);
    // The search covers only the tag's bytes, so a chance match in the audio does not count.
    EXPECT_NE(mp3.substr(0, std::size_t(plan.tagBytes)).find(cover), std::string::npos) << "the cover, byte for byte";

    Mp3Transcoder again;
    ASSERT_TRUE(again.Open((folder / "tagged.flac").string(), 128, why));
    EXPECT_TRUE(TranscodeWhole(again) == mp3) << "the same bytes each time";
    Mp3Transcoder untagged;
    ASSERT_TRUE(untagged.Open((folder / "plain.flac").string(), 128, why));
    // plain.flac has no tags, so the body must begin at byte 0.
    EXPECT_EQ(untagged.Plan().tagBytes, 0) << "no tag where the source has none";
}

// Cut and corrupted files must still transcode to their planned bytes and samples, a header
// claiming an absurd rate must be refused as "damaged", and non-audio or empty files must be
// refused as "not audio".
TEST_F(TranscodeTest, DamagedFilesAreRefusedOrMadeUpToTheirLengthWithSilence) {
    ASSERT_TRUE(MakeTone(folder / "whole.flac", 4.0, 44100, "-ac 2 -c:a flac"));
    std::string whole;
    {
        std::ifstream in(folder / "whole.flac", std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Cut short, and a frame broken in the middle: the length of the whole, its end silent.
    std::ofstream(folder / "cut.flac", std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::string broken = whole;
    // This overwrites 2000 bytes a third of the way in with i × 7 truncated to char, leaving the
    // file's header intact.
    for (std::size_t i = broken.size() / 3; i < broken.size() / 3 + 2000; ++i) broken[i] = char(i * 7);
    std::ofstream(folder / "broken.flac", std::ios::binary) << broken;
    for (const char* name : {"cut.flac", "broken.flac"}) {
        SCOPED_TRACE(name);
        Mp3Transcoder transcoder;
        std::string why;
        // Both files must open; they are then held to the planned bytes and samples even though
        // part of their audio cannot be decoded.
        ASSERT_TRUE(transcoder.Open((folder / name).string(), 128, why)) << why;
        std::string mp3 = TranscodeWhole(transcoder);
        EXPECT_EQ(std::int64_t(mp3.size()), transcoder.Plan().bytes);
        Decoded decoded = DecodeMp3(mp3);
        EXPECT_EQ(std::int64_t(decoded.left.size()), transcoder.Plan().samples);
        // AudibleSpan gives the indices of the first and last audible samples.
        auto [first, last] = AudibleSpan(decoded.left);
        // 4800 samples is 0.1 s at 48 kHz.
        EXPECT_LT(first, 4800u) << "the sound begins at once";
        if (std::string(name) == "cut.flac") {
            // Half of the 4 s file is about 2 s of audio, so the last audible sample must fall
            // between 1 s and 2.1 s, with silence up to the planned length.
            EXPECT_LT(last / 48000.0, 2.1) << "then silence where the file ends";
            EXPECT_GT(last / 48000.0, 1.0);
        }
    }

    // A header that says two samples a second: each would be 24,000 at 48 kHz, a minute of
    // silence made of a few bytes. Refused as damaged.
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le '" +
                         (folder / "slow.wav").string() + "' 2>&1"), "");
    {
        std::fstream wav(folder / "slow.wav", std::ios::binary | std::ios::in | std::ios::out);
        // Little-endian 2 replaces the rate, so the file's 8000 samples would claim 4000 s, which
        // is 192 million samples at 48 kHz.
        const char rate[4] = {2, 0, 0, 0}; // the fmt chunk's sample rate, at byte 24
        wav.seekp(24);
        wav.write(rate, 4);
    }
    Mp3Transcoder slow;
    std::string slowWhy;
    EXPECT_FALSE(slow.Open((folder / "slow.wav").string(), 128, slowWhy));
    EXPECT_EQ(slowWhy, "damaged");

    // Not audio at all, and nothing at all.
    std::ofstream(folder / "notes.flac") << "these are not the tracks you are looking for\n";
    // The temporary ofstream creates a zero-byte file and closes it at once.
    std::ofstream(folder / "empty.m4a");
    for (const char* name : {"notes.flac", "empty.m4a"}) {
        Mp3Transcoder transcoder;
        std::string why;
        EXPECT_FALSE(transcoder.Open((folder / name).string(), 192, why)) << name;
        EXPECT_EQ(why, "not audio") << name;
        std::string nothing;
        // After a failed Open, Next must produce nothing and return false.
        EXPECT_FALSE(transcoder.Next(nothing));
    }
}

// The cache is capped at 3000 bytes and each entry holds 1000, so a fourth entry evicts one; a
// second cache over the same folder then checks what survived on disk.
TEST_F(TranscodeTest, TheCacheKeepsWhatWasUsedLastAcrossRestartsAndForgetsOnRequest) {
    std::string where = (folder / "transcodes").string();
    // Start takes a key and a modification time in seconds since the epoch, as the check below
    // shows; Keep commits the entry, and without it nothing is kept.
    auto keep = [](TranscodeCache& cache, const std::string& key) {
        auto writer = cache.Start(key, 1000000000);
        ASSERT_TRUE(writer);
        writer->Write(std::string(1000, 'x'));
        writer->Keep();
    };
    {
        TranscodeCache cache(where, 3000);
        keep(cache, "a");
        keep(cache, "b");
        keep(cache, "c");
        // Find counts as a use and refreshes a, which leaves b as the least recently used.
        EXPECT_FALSE(cache.Find("a").empty()); // used last now: b is the oldest
        // Adding d would bring the total to 4000 bytes, over the 3000 cap, so b goes.
        keep(cache, "d");
        EXPECT_TRUE(cache.Find("b").empty()) << "the least recently used went";
        for (const char* key : {"a", "c", "d"}) EXPECT_FALSE(cache.Find(key).empty()) << key;
        {
            // This writer is destroyed at the closing brace without Keep being called.
            auto unfinished = cache.Start("e", 0);
            unfinished->Write("half");
        }
        EXPECT_TRUE(cache.Find("e").empty()) << "a transcode never finished is not kept";
    }
    // Reopening the same folder must rebuild the entries from what is on disk.
    TranscodeCache again(where, 3000);
    std::string kept = again.Find("c");
    ASSERT_FALSE(kept.empty()) << "kept across a restart";
    EXPECT_EQ(fs::file_size(kept), 1000u);
    // The kept file's modification time must equal the 1,000,000,000 passed to Start, compared in
    // whole seconds after mapping system time onto the file clock.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(kept).time_since_epoch()).count() -
                  std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::from_sys(
                      std::chrono::system_clock::from_time_t(1000000000)).time_since_epoch()).count(),
              0) << "with its source's modification time";
    again.Forget("c");
    EXPECT_TRUE(again.Find("c").empty());
    // After the unfinished writer and Forget, no file with the .part extension may remain.
    for (const auto& entry : fs::directory_iterator(where)) EXPECT_NE(entry.path().extension(), ".part");
}

// A library of one FLAC and files that are no tracks, served over HTTP on loopback.
TEST_F(TranscodeTest, AServedTranscodeHasItsLengthItsRangesAndIsKept) {
    fs::path music = folder / "music", state = folder / "state";
    fs::create_directories(music);
    fs::create_directories(state);
    // The title is capitalised Cyrillic, so the lowercase search below has to match it across
    // case.
    ASSERT_TRUE(MakeTone(music / "song.flac", 6.0, 44100, "-ac 2 -c:a flac -metadata artist=Аквариум -metadata title='Город золотой'"));
    ASSERT_TRUE(MakeTone(folder / "whole.m4a", 2.0, 44100, "-ac 2 -c:a aac"));
    {
        std::ifstream in(folder / "whole.m4a", std::ios::binary);
        std::string m4a(std::istreambuf_iterator<char>(in), {});
        // A third of an AAC file, which the scan is expected to count as damaged.
        std::ofstream(music / "cut.m4a", std::ios::binary) << m4a.substr(0, m4a.size() / 3);
    }
    std::ofstream(music / "notes.flac") << "not music\n";
    // JPEG magic bytes followed by plain text.
    std::ofstream(music / "cover.jpg") << "\xFF\xD8\xFF\xE0 not music either";
    std::ofstream(music / "empty.m4a");
    // A link inside the library pointing at its parent folder; the scan must count it in linksOut.
    fs::create_directory_symlink(folder, music / "out");

    ScanFigures figures;
    MusicLibrary library({music.string()}, (state / "library.sqlite").string());
    ASSERT_TRUE(library.Opened());
    // The cache is made after the library, so the callback captures the pointer by reference and
    // does nothing until it is set.
    TranscodeCache* cache = nullptr; // as the program wires them: a changed source's transcode goes
    library.fileChanged = [&cache](const std::string& path, std::int64_t size, std::int64_t modified) {
        // This forgets the entry keyed by the changed file's path, size, modification time and
        // bitrate 192; the last part of the test relies on it to see the kept file go.
        if (cache) cache->Forget(TranscodeCache::Key(path, size, modified, 192));
    };
    library.StartWalker([&](const ScanFigures& scanned) { figures = scanned; });
    library.WaitForFirstScan();
    EXPECT_EQ(figures.tracks, 1);
    // cut.m4a is damaged, and notes.flac, cover.jpg and empty.m4a are not audio.
    EXPECT_EQ(figures.leftOutByReason, (std::map<std::string, std::int64_t>{{"damaged", 1}, {"not audio", 3}}));
    EXPECT_EQ(figures.linksOut, 1);
    std::vector<CatalogueTrack> found = library.Search("город", 5);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].performer, "Аквариум");
    EXPECT_EQ(found[0].seconds, 6);

    MusicServer server("muzyka.home.arpa", library, std::make_unique<AccountStore>((state / "accounts.sqlite").string()),
                       Access::OpenStreams);
    // The cap is 1 GiB, so no entry here is evicted for size.
    server.transcodeCache = std::make_unique<TranscodeCache>((state / "transcodes").string(), 1 << 30);
    cache = server.transcodeCache.get();
    int port = server.Start();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // The Host header names a subdomain built from the found track's server number.
    httplib::Headers host{{"Host", "cs" + std::to_string(found[0].server) + ".muzyka.home.arpa"}};
    std::string path = "/u1/audio/" + found[0].file + ".mp3";

    // Nothing is cached yet, so this response is transcoded as it is sent.
    auto whole = client.Get(path, host);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(whole->body.size()));
    std::string etag = whole->get_header_value("ETag");
    Decoded decoded = DecodeMp3(whole->body);
    // 6 s at 48 kHz is 288,000 samples; the 1 ms tolerance allows ±48 samples.
    EXPECT_NEAR(decoded.left.size() / 48000.0, 6.0, 0.001);

    // Kept once made: the same bytes from the cache, and its ranges from them.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(state / "transcodes")) kept |= entry.path().extension() == ".mp3";
    EXPECT_TRUE(kept);
    auto again = client.Get(path, host);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->body == whole->body);
    EXPECT_EQ(again->get_header_value("ETag"), etag);

    // Ranges, from the cache and while being made, are the bytes of the whole.
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "from the cache" : "made on the way");
        // The comma operator puts both calls under the if; emptying the cache makes the next
        // request transcode anew.
        if (!cached) fs::remove_all(state / "transcodes"), fs::create_directories(state / "transcodes");
        httplib::Headers ranged = host;
        // This asks for 50,000 bytes from offset 1000, and If-Range with the earlier ETag asks for
        // the part only if the content is unchanged.
        ranged.emplace("Range", "bytes=1000-50999");
        ranged.emplace("If-Range", etag);
        auto part = client.Get(path, ranged);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, 206);
        EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-50999/" + std::to_string(whole->body.size()));
        EXPECT_TRUE(part->body == whole->body.substr(1000, 50000));
        // HEAD must report the full length with no body, so the size has to be known without
        // sending any audio.
        auto head = client.Head(path, host);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(whole->body.size()));
        EXPECT_TRUE(head->body.empty());
    }

    // The source changes: its old transcode goes from the cache within the watch's time.
    ASSERT_TRUE(client.Get(path, host));
    auto keptFiles = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(state / "transcodes")) count += entry.path().extension() == ".mp3";
        return count;
    };
    ASSERT_EQ(keptFiles(), 1);
    // Rewriting the source with another length and title changes its size and modification time,
    // which the library reports through fileChanged.
    ASSERT_TRUE(MakeTone(music / "song.flac", 2.0, 44100, "-ac 2 -c:a flac -metadata title=changed"));
    // Polls up to 50 × 100 ms, 5 s in all, for the kept file to go.
    for (int i = 0; i < 50 && keptFiles() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(keptFiles(), 0);
    server.Stop();
}

} // namespace
