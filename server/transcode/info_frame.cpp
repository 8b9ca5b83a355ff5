#include "info_frame.h"

#include <algorithm>
#include <cstdint>

namespace {

void PutBigEndian(std::string& frame, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) frame[at + i] = char(value >> (24 - 8 * i));
}

// CRC-16 with the polynomial 0x8005 taken bit-reversed, as the LAME header's own check.
std::uint16_t Crc16(const std::string& bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= std::uint8_t(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

} // namespace

int BitRateIndex(int kilobits) {
    static const int rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (int i = 1; i < int(std::size(rates)); ++i)
        if (rates[i] == kilobits) return i;
    return 0;
}

std::string InfoFrame(const TranscodePlan& plan, int encoderDelay, int encoderPadding, int lowpassHz, const std::string& version) {
    std::string frame(std::size_t(plan.frameBytes), '\0');
    bool mono = plan.channels == 1;
    // Sync, MPEG-1, Layer III, no CRC; the bit rate, 48 kHz, no padding; joint stereo or mono,
    // original.
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(BitRateIndex(plan.kilobits) << 4 | 1 << 2);
    frame[3] = char((mono ? 0xC0 : 0x40) | 0x04);
    std::size_t at = 4 + (mono ? 17 : 32); // after the side information, all zero: no sound
    frame.replace(at, 4, "Info");
    PutBigEndian(frame, at + 4, 0x0F); // frames, bytes, table of contents, quality
    PutBigEndian(frame, at + 8, std::uint32_t(plan.frames));
    PutBigEndian(frame, at + 12, std::uint32_t(plan.bytes - plan.tagBytes)); // the ID3 tag aside
    for (int i = 0; i < 100; ++i) frame[at + 16 + i] = char(i * 256 / 100); // evenly spread: constant rate
    PutBigEndian(frame, at + 116, 0);
    std::size_t lame = at + 120;
    std::string name = ("LAME" + version + "         ").substr(0, 9);
    frame.replace(lame, 9, name);
    frame[lame + 9] = char(1);                                    // revision 0, constant bit rate
    frame[lame + 10] = char(std::min(255, lowpassHz / 100));      // lowpass, in hundreds of Hz
    frame[lame + 20] = char(std::min(255, plan.kilobits));        // the bit rate
    frame[lame + 21] = char(encoderDelay >> 4);                   // 12 bits of delay,
    frame[lame + 22] = char((encoderDelay & 0x0F) << 4 | encoderPadding >> 8);
    frame[lame + 23] = char(encoderPadding & 0xFF);               // 12 of padding
    PutBigEndian(frame, lame + 28, std::uint32_t(plan.bytes - plan.tagBytes));    // the music's length
    std::uint16_t crc = Crc16(frame, lame + 34);                  // of everything before it
    frame[lame + 34] = char(crc >> 8);
    frame[lame + 35] = char(crc & 0xFF);
    return frame;
}
