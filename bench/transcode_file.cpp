// transcode_file IN OUT [KILOBITS]: the server's transcode of one file to an MP3 file, alone,
// to be timed beside the ffmpeg program doing the same.
#include "../server/transcode/mp3_transcoder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: transcode_file IN OUT [KILOBITS]\n");
        return 2;
    }
    Mp3Transcoder transcoder;
    std::string why;
    if (!transcoder.Open(argv[1], argc > 3 ? std::atoi(argv[3]) : 192, why)) {
        std::fprintf(stderr, "transcode_file: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::string piece;
    while (transcoder.Next(piece)) {
        std::fwrite(piece.data(), 1, piece.size(), out);
        piece.clear();
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
