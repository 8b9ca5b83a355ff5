#pragma once
// An MP3 decoded by libmpg123 as the player decodes it: gapless, the encoder's delay and
// padding dropped as its Info frame says.
#include <string>
#include <vector>

struct Decoded {
    long rate = 0;
    int channels = 0;
    std::vector<float> left;
};

Decoded DecodeMp3(const std::string& mp3);
