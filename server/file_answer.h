#pragma once
// Sending a track's bytes, from a file of the library or from memory: the whole body with its
// Content-Length, or the range asked (206), as nginx sends a static file.
#include "http_message.h"

#include <memory>
#include <string>

// The answer for the file at path: 404 when it cannot be opened; with its ETag and
// Last-Modified, so that If-Range and a cached copy's If-None-Match can be answered.
HttpAnswer AnswerWithFile(const std::string& path, const std::string& type, const HttpRequest& request);
// The answer for bytes held in memory, sent in pieces of at most piece bytes (0: any).
HttpAnswer AnswerWithBytes(std::shared_ptr<const std::string> bytes, const std::string& type, const HttpRequest& request,
                           std::size_t piece = 0);
// The file's bytes, read whole (for an answer that misbehaves); empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
