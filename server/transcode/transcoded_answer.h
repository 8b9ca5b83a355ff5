#pragma once
// The answer for a track that is no MP3: the finished transcode from the cache when there is
// one, else an MP3 made as it is sent, with its exact length, ETag and ranges from the start,
// and kept in the cache once all of it has been made.
#include "../http/http_message.h"
#include "transcode_cache.h"

#include <cstdint>
#include <string>

// decodedSamples: the length found by decoding (0: the container's, see Mp3Transcoder::Open).
// cache may be null (nothing kept).
HttpAnswer AnswerWithTranscode(const std::string& path, int kilobits, std::int64_t decodedSamples, TranscodeCache* cache,
                               const HttpRequest& request);
// The whole transcode of the file in memory, for an answer that misbehaves; empty when it
// cannot be made.
std::string TranscodeWholeFile(const std::string& path, int kilobits, std::int64_t decodedSamples = 0);
