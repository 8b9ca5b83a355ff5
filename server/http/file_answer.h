#pragma once
// Sending a track's bytes, from a file of the library or from memory: the whole body with its
// Content-Length, or the range asked (206), as nginx sends a static file.
#include "byte_ranges.h"
#include "http_message.h"

#include <ctime>

#include <memory>
#include <string>

// The headers of a body with a version (its tag and modification time): ETag and
// Last-Modified, then 304 for a client whose copy is that version (false returned), else the
// status, length and range headers, with the part to send in range.
bool PrepareVersionedBody(const std::string& tag, std::time_t modified, std::uint64_t size, const std::string& type,
                          const HttpRequest& request, HttpAnswer& answer, ByteRange& range);
// The answer for the file at path: 404 when it cannot be opened; with its ETag and
// Last-Modified, so that If-Range and a cached copy's If-None-Match can be answered.
HttpAnswer AnswerWithFile(const std::string& path, const std::string& type, const HttpRequest& request);
// The answer for bytes held in memory, sent in pieces of at most piece bytes (0: any).
HttpAnswer AnswerWithBytes(std::shared_ptr<const std::string> bytes, const std::string& type, const HttpRequest& request,
                           std::size_t piece = 0);
// The file's bytes, read whole (for an answer that misbehaves); empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
