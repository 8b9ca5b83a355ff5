/*
 * Reads the settings file line by line into ProgramSettings, merges it with the command line in
 * ChooseSettings, and ApplySettings pushes the choice into the program's globals and the web
 * access, keeping a copy for SettingsInUse. SettingsFileText goes the other way, turning settings
 * back into lines ReadSettingsFile reads again. Values cross between the file's UTF-8 and the
 * program's Windows-1251 at each read and write.
 */
#include "settings.h"

#include "../platform/text/cp1251.h"
#include "../platform/files/files.h"
#include "../platform/web/web.h"
#include "program_state.h"

#include <cstdio>
#include <utility>

namespace {

// Strips spaces and tabs at both ends only; text of nothing but them gives "", e.g. " email = a\t"
// becomes "email = a".
std::string Trimmed(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

ProgramSettings inUse;

} // namespace

bool ReadSettingsFile(const std::string& path, ProgramSettings& settings) {
    TextFile* file = OpenTextFileForReading(path);
    if (!file) return false;
    ProgramSettings read;
    const std::string shownPath = Utf8FromCp1251(path);
    // number counts every line, blank and comment ones too, since ++number runs on each continue,
    // so messages name the file's own line.
    for (int number = 1; !TextFileAtEnd(file); ++number) {
        // The file is UTF-8, as every file of the user's; the program's texts are Windows-1251.
        std::string line = Trimmed(Cp1251FromUtf8(ReadTextLine(file)));
        // Only a '#' as the first non-blank character makes a comment; one later on stays in the
        // value.
        if (line.empty() || line[0] == '#') continue;
        std::size_t equals = line.find('=');
        // Only the first '=' splits, so a value may hold '='; a line without one, or "= x", has an
        // empty key.
        std::string key = equals == std::string::npos ? "" : Trimmed(line.substr(0, equals));
        std::string value = equals == std::string::npos ? "" : Trimmed(line.substr(equals + 1));
        if (key.empty()) {
            std::fprintf(stderr, "muzyka: %s, line %d: not \"key = value\"; left out\n", shownPath.c_str(), number);
            continue;
        }
        // A key given twice keeps its last value, and plain-http is on only for exactly "yes", so
        // a later "plain-http = no" in the same file turns it off again.
        if (key == "service") read.service = value;
        else if (key == "server") read.server = value;
        else if (key == "email") read.email = value;
        else if (key == "password") read.password = value;
        else if (key == "fingerprint") read.fingerprint = value;
        else if (key == "plain-http") read.plainHttp = value == "yes";
        else std::fprintf(stderr, "muzyka: %s, line %d: unknown key '%s' (service, server, email, password, fingerprint, plain-http); left out\n",
                          shownPath.c_str(), number, Utf8FromCp1251(key).c_str());
    }
    CloseTextFile(file);
    // Checked after the whole file is read, so the other keys still count; the password is cleared
    // before the copy below, so settings keeps any password it held before.
    if (!read.password.empty() && OthersMayReadFile(path)) {
        std::fprintf(stderr, "muzyka: %s holds a password and other users can read it; the password is not used (chmod 600 %s)\n",
                     shownPath.c_str(), shownPath.c_str());
        read.password.clear();
        settings.refusedPasswordFile = path;
    }
    // Empty values are not copied: "email =" leaves the email that settings held, and plain-http
    // from an earlier source is only ever added to.
    for (auto [from, to] : {std::pair{&read.service, &settings.service}, {&read.server, &settings.server},
                            {&read.email, &settings.email}, {&read.password, &settings.password},
                            {&read.fingerprint, &settings.fingerprint}})
        if (!from->empty()) *to = *from;
    settings.plainHttp = settings.plainHttp || read.plainHttp;
    return true;
}

ProgramSettings ChooseSettings(const ProgramSettings& commandLine, const ProgramSettings& file) {
    ProgramSettings chosen;
    chosen.service = commandLine.service.empty() ? file.service : commandLine.service;
    if (chosen.service.empty() && (!commandLine.server.empty() || !file.server.empty())) chosen.service = DefaultServerDomain;
    // The file's server and account belong to the file's service: a --service of another one
    // leaves them behind (its built-in account, its own host names).
    std::string fileService = !file.service.empty() ? file.service : !file.server.empty() ? DefaultServerDomain : "";
    bool fileGoesWith = commandLine.service.empty() || commandLine.service == fileService;
    chosen.server = !commandLine.server.empty() ? commandLine.server : fileGoesWith ? file.server : "";
    // How to speak to the file's server goes with it.
    if (!chosen.server.empty() && chosen.server == file.server && fileGoesWith)
        chosen.fingerprint = file.fingerprint, chosen.plainHttp = file.plainHttp;
    if (!commandLine.fingerprint.empty()) chosen.fingerprint = commandLine.fingerprint;
    chosen.plainHttp = chosen.plainHttp || commandLine.plainHttp;
    // An account is the e-mail address with its password, both from the one source that gives the e-mail.
    if (!commandLine.email.empty()) chosen.email = commandLine.email, chosen.password = commandLine.password;
    else if (fileGoesWith) chosen.email = file.email, chosen.password = file.password, chosen.refusedPasswordFile = file.refusedPasswordFile;
    return chosen;
}

bool IsLoopbackServer(const std::string& server) {
    return server.starts_with("127.") || server.starts_with("[::1]:") || server.starts_with("localhost:");
}

void ApplySettings(const ProgramSettings& commandLine, const ProgramSettings& file) {
    ProgramSettings chosen = ChooseSettings(commandLine, file);
    inUse = chosen;
    if (!chosen.service.empty()) ServiceDomain = chosen.service;
    ConnectEveryRequestTo(chosen.server);
    // No server means no TLS. Otherwise plain-http turns TLS off; without it, a fingerprint always
    // asks for TLS, and without a fingerprint only a loopback server is spoken to in plain HTTP.
    bool tls = !chosen.server.empty() && !chosen.plainHttp && (!chosen.fingerprint.empty() || !IsLoopbackServer(chosen.server));
    SpeakTlsToServer(tls, chosen.fingerprint, UserStateFilePath("muzyka/known_servers"));
    ServerAddress = chosen.server;
    AccountEmail = chosen.email;
    AccountPassword = chosen.password;
    // "Файл настроек открыт для всех: chmod 600 " and the file
    LoginTrouble = chosen.refusedPasswordFile.empty()
                       ? std::string()
                       : "\xD4\xE0\xE9\xEB \xED\xE0\xF1\xF2\xF0\xEE\xE5\xEA \xEE\xF2\xEA\xF0\xFB\xF2 \xE4\xEB\xFF "
                         "\xE2\xF1\xE5\xF5: chmod 600 " + chosen.refusedPasswordFile;
}

const ProgramSettings& SettingsInUse() { return inUse; }

std::string SettingsFilePath() { return UserSettingsFilePath("muzyka/muzyka.conf"); }

std::string SettingsFileText(const ProgramSettings& settings) {
    std::string text = "# Muzyka's settings (the connection window, F2, writes them too)\n";
    for (auto [key, value] : {std::pair{"service", &settings.service}, {"server", &settings.server}, {"email", &settings.email},
                              {"password", &settings.password}, {"fingerprint", &settings.fingerprint}})
        if (!value->empty()) {
            // Bytes below 0x20, tab included, are dropped, so a newline in a value cannot start
            // another key; refusedPasswordFile is never written.
            std::string line = *value; // one line each: no control byte may start another
            std::erase_if(line, [](char byte) { return static_cast<unsigned char>(byte) < 0x20; });
            text += std::string(key) + " = " + Utf8FromCp1251(line) + "\n";
        }
    if (settings.plainHttp) text += "plain-http = yes\n";
    return text;
}

bool WriteSettingsFile(const std::string& path, const ProgramSettings& settings) {
    return WritePrivateFile(path, SettingsFileText(settings));
}
