#pragma once
// Sending a file of the library: its Content-Length, and a range of it (206) when asked.
#include <string>

namespace httplib {
struct Request;
struct Response;
}

// Sets up the answer for the file at path; 404 when it cannot be opened, 416 for a range that
// lies past its end.
void AnswerWithFile(const std::string& path, const char* type, const httplib::Request& request, httplib::Response& response);
// The file's bytes, read whole (for an answer that misbehaves); empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
