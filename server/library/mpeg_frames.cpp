/*
 * Reads MPEG audio frame headers without decoding them. MpegFrameBytes turns a four-byte header
 * into the frame's length from the bit-rate and sample-rate tables. EndsInMpegFrames scans the
 * file's tail, before any ID3v1 tag, for a header whose length leads straight to another header.
 */
#include "mpeg_frames.h"

#include <cstring>
#include <fstream>
#include <vector>

std::size_t MpegFrameBytes(const unsigned char* header) {
    static const int bitRates[2][3][16] = {
        // MPEG-1: layers I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        // MPEG-2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static const int sampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    // The frame sync: 11 set bits across the first two bytes.
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    int version = (header[1] >> 3) & 3, layerBits = (header[1] >> 1) & 3;
    int rateIndex = (header[2] >> 2) & 3, bitRateIndex = header[2] >> 4, padding = (header[2] >> 1) & 1;
    // Version bits 1 have an all-zero sample-rate row, and rate index 3 has no column, so both are
    // rejected along with layer bits 0.
    if (version == 1 || layerBits == 0 || rateIndex == 3) return 0;
    int layer = 3 - layerBits; // 0: I, 1: II, 2: III
    int kilobits = bitRates[version == 3 ? 0 : 1][layer][bitRateIndex];
    int rate = sampleRates[version][rateIndex];
    if (kilobits == 0) return 0;
    if (layer == 0) return std::size_t((12 * kilobits * 1000 / rate + padding) * 4);
    int perSlot = layer == 2 && version != 3 ? 72 : 144;
    // MPEG-1 Layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 = 417 bytes, or 418 with
    // padding.
    return std::size_t(perSlot * kilobits * 1000 / rate + padding);
}

bool EndsInMpegFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size >= 128) { // an ID3v1 tag is no frame
        char tag[3] = {};
        in.seekg(size - 128);
        in.read(tag, 3);
        if (!std::memcmp(tag, "TAG", 3)) size -= 128;
    }
    std::streamoff start = size > 32768 ? size - 32768 : 0;
    std::vector<unsigned char> tail(std::size_t(size - start));
    // Clears any state left by the tag read so the seek and read below can proceed.
    in.clear();
    in.seekg(start);
    in.read(reinterpret_cast<char*>(tail.data()), std::streamsize(tail.size()));
    if (in.gcount() != std::streamsize(tail.size())) return false;
    for (std::size_t at = 0; at + 4 <= tail.size(); ++at) {
        std::size_t bytes = MpegFrameBytes(&tail[at]);
        // The next header's four bytes must also lie inside the tail, so a lone sync pattern in
        // the data is not taken as a frame.
        if (bytes >= 4 && at + bytes + 4 <= tail.size() && MpegFrameBytes(&tail[at + bytes]) != 0) return true;
    }
    return false;
}
