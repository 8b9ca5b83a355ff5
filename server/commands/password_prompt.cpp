/*
 * Reads a new password and checks an e-mail address's rough form. At a terminal the password is
 * typed twice with echo off and must match; from a pipe it is the first line of standard input.
 */
#include "password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace {

// One line typed at the terminal with its echo off; the echo comes back whatever happens.
bool ReadUnechoed(const char* prompt, std::string& line) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    termios before{};
    // Standard input without terminal attributes is left as it is, and the line is read with echo
    // unchanged.
    bool quiet = tcgetattr(STDIN_FILENO, &before) == 0;
    if (quiet) {
        termios silent = before;
        // ECHO off hides the typed characters while ECHONL still echoes the newline, so the next
        // prompt starts on its own line.
        silent.c_lflag &= ~tcflag_t(ECHO);
        silent.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    bool read = bool(std::getline(std::cin, line));
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    return read;
}

} // namespace

bool ReadNewPassword(const std::string& email, std::string& password, std::string& error) {
    if (isatty(STDIN_FILENO)) {
        std::string again;
        if (!ReadUnechoed(("Password for " + email + ": ").c_str(), password) || !ReadUnechoed("The same again: ", again)) {
            error = "no password given";
            return false;
        }
        if (password != again) {
            error = "the two passwords differ; nothing changed";
            return false;
        }
    } else if (!std::getline(std::cin, password)) {
        password.clear();
    }
    // A trailing carriage return from a CRLF line is dropped: "secret\r" becomes "secret".
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        error = isatty(STDIN_FILENO) ? "an empty password is none" : "give the password on the first line of standard input";
        return false;
    }
    return true;
}

bool LooksLikeEmail(const std::string& text) {
    std::size_t at = text.find('@');
    // Exactly one '@' with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" fail.
    if (at == 0 || at == std::string::npos || at + 1 >= text.size() || text.find('@', at + 1) != std::string::npos) return false;
    for (unsigned char byte : text)
        if (byte <= 0x20 || byte == 0x7F) return false;
    return true;
}
