#pragma once
// What the commands share: the defaults, the usage error and the state folder.
#include <string>

constexpr const char* DefaultDomain = "muzyka.home.arpa";
constexpr int DefaultLibraryPort = 8470;

// "muzyka-server: MESSAGE (try --help)" on standard error; the usage error's status, 2.
int UsageError(const std::string& message);

// $XDG_STATE_HOME/muzyka-server, or ~/.local/state/muzyka-server.
std::string DefaultStateFolder();
// The state folder made when missing, private to the user; "" with a message when it cannot be.
std::string PrepareStateFolder(const std::string& folder);
// The state's files are the owner's alone: what is made from now on (the index's journal, the
// transcodes), and what an earlier version left readable.
void KeepStatePrivate(const std::string& state);
