#pragma once
// A new password for an account, from the person at the terminal or from a pipe.
#include <string>

// On a terminal: asks twice, without echo, and the two must agree. From a pipe or a file: the
// first line of standard input. False, with error set, when no password came.
bool ReadNewPassword(const std::string& email, std::string& password, std::string& error);

// An e-mail address as accounts take it: something@something, without spaces or control bytes.
bool LooksLikeEmail(const std::string& text);
