#pragma once
// What the user chooses before start-up: the command line and the settings file
// ($XDG_CONFIG_HOME/muzyka/muzyka.conf), lines "key = value" with the keys service, server,
// email, password, fingerprint and plain-http. The command line wins over the file.
#include <string>

struct ProgramSettings {
    std::string service;  // the service's domain
    std::string server;   // "ADDRESS:PORT" that every request connects to
    std::string email;    // the account; both empty: the built-in one
    std::string password;
    std::string refusedPasswordFile{}; // a settings file whose password others could read, so it was left out
    std::string fingerprint{};         // the pin of the server's key: "sha256//" and base64
    bool plainHttp = false;            // plain HTTP to a server of the network, as asked
};

// The domain a muzyka-server answers for unless told otherwise.
constexpr const char* DefaultServerDomain = "muzyka.home.arpa";

// Reads the settings file at path into settings, leaving alone what it does not set. A line
// that is no "key = value", or an unknown key, gets one line on standard error. A password
// that other users can read is left out, with a message, and the file named in
// refusedPasswordFile; the other keys are used. False when the file could not be read.
bool ReadSettingsFile(const std::string& path, ProgramSettings& settings);
// What the command line gives wins over the file. The file's server and account go with the
// file's service (its own, or a muzyka-server's when it names a server alone): a --service of
// another one uses neither. A server alone brings the muzyka-server's domain.
ProgramSettings ChooseSettings(const ProgramSettings& commandLine, const ProgramSettings& file);
// Puts the choice into the program state and the web access. An account whose password was
// left out cannot log in: LoginTrouble says why. The server is spoken to over TLS when a
// fingerprint is given, or when its address is not this machine's own (unless plain HTTP is
// asked for); its key is checked against the fingerprint, or trusted on first use and kept in
// $XDG_STATE_HOME/muzyka/known_servers.
bool IsLoopbackServer(const std::string& server); // "127.0.0.1:8470", "[::1]:8470", "localhost:8470"
void ApplySettings(const ProgramSettings& commandLine, const ProgramSettings& file);
// What ApplySettings chose last.
const ProgramSettings& SettingsInUse();

// The settings file of this user: $XDG_CONFIG_HOME/muzyka/muzyka.conf.
std::string SettingsFilePath();
// The file's lines for the settings: the keys that are set, in UTF-8.
std::string SettingsFileText(const ProgramSettings& settings);
// Writes them as the whole file, readable by the user alone (mode 600). False when it could not be.
bool WriteSettingsFile(const std::string& path, const ProgramSettings& settings);
