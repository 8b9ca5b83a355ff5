#pragma once
// The download's arithmetic and texts, apart from the window and the transfer. Texts are
// Windows-1251 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

// n / 1048576 rounded to single precision, as "%f" writes it: 5000000 gives "4.768372".
std::string MegabyteFigure(std::int64_t bytes);

// "Размер файла :  4.768372    Мбайт" and "Получено байт :  …    Мбайт".
std::string SizeLabelText(std::int64_t size);
std::string ReceivedLabelText(std::int64_t received);

// A Content-Length answer as a number: spaces and tabs skipped, one optional sign, then decimal
// digits up to the first other character; no digits give 0.
std::int64_t ReadContentLength(const std::string& answer);

// The file name for DownloadFileName (a row text and ".mp3"): the first two characters and
// then the leading spaces removed. A name can never leave the working directory: "/", NUL and
// the other control bytes become "_", and a name of only dots has them replaced; a row without
// a title takes its number ("7.mp3"). A name too long for the file system, with room for
// ".part", loses characters before its ".mp3". Linear in the name's length.
std::string DownloadFileNameRule(const std::string& downloadFileName);

// Whether a body that starts with these bytes holds MPEG audio: an ID3v2 tag, or two MPEG audio
// frame headers in a row (one, for a body that ends within its first frame). An empty body, a
// page or made-up bytes hold none.
bool LooksLikeMpegAudio(const char* data, std::size_t size);
// How many bytes of a body's start the test above needs at most.
constexpr std::size_t MpegAudioTestBytes = 16384;

// The progress bar counts in units of 2^shift bytes, so that sizes past 2 GiB fit its range.
int ProgressShift(std::int64_t size);
