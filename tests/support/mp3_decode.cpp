/*
 * Feeds a whole MP3 held in memory to libmpg123 at once and reads it back as float samples,
 * keeping only the first channel of each frame along with the rate and channel count the decoder
 * reports.
 */
#include "mp3_decode.h"

#include <mpg123.h>

Decoded DecodeMp3(const std::string& mp3) {
    Decoded out;
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0.0);
    mpg123_open_feed(handle);
    mpg123_feed(handle, reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size());
    mpg123_set_filesize(handle, off_t(mp3.size()));
    int encoding = 0;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        size_t done = 0;
        int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
        if (result == MPG123_NEW_FORMAT) mpg123_getformat(handle, &out.rate, &out.channels, &encoding);
        const float* samples = reinterpret_cast<const float*>(buffer.data());
        // Samples are interleaved by channel, so stepping by the channel count picks the left one:
        // with stereo, 8 floats give 4 left samples; nothing is kept until a format has been
        // reported.
        for (size_t i = 0; out.channels && i < done / sizeof(float); i += std::size_t(out.channels)) out.left.push_back(samples[i]);
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(handle);
    return out;
}
