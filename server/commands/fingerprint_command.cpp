// The pin of the key a server serves HTTPS with, read, never made: from the certificate given,
// the state folder given, or else the server that runs on this machine (its --certificate, or
// its state folder's certificate), the system unit's state folder, and the caller's own.
#include "commands.h"

#include "command_line.h"
#include "../http/tls_identity.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* CertificateName = "/tls-certificate.pem";
constexpr const char* SystemUnitState = "/var/lib/muzyka-server";

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// A NUL-separated file of /proc (a command line, an environment), as its strings.
std::vector<std::string> ProcStrings(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> strings;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = std::min(all.find('\0', at), all.size());
        strings.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return strings;
}

// The state folder a server that was given none uses: its own XDG_STATE_HOME or home, as far
// as this user may read them.
std::string DefaultStateOf(const std::string& process) {
    for (const std::string& variable : ProcStrings(process + "/environ"))
        if (variable.starts_with("XDG_STATE_HOME=") && variable.size() > 15) return variable.substr(15) + "/muzyka-server";
    struct stat owner {};
    if (stat(process.c_str(), &owner) != 0) return {};
    const passwd* account = getpwuid(owner.st_uid);
    return account && account->pw_dir ? std::string(account->pw_dir) + "/.local/state/muzyka-server" : std::string();
}

// The certificates of the servers that run here, the demo's aside, in the order of their ids.
std::vector<std::string> RunningServersCertificates() {
    std::vector<int> ids;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc))
            if (int id = std::atoi(entry->d_name); id > 0 && id != getpid()) ids.push_back(id);
        closedir(proc);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> certificates;
    for (int id : ids) {
        std::string process = "/proc/" + std::to_string(id);
        std::vector<std::string> arguments = ProcStrings(process + "/cmdline");
        if (arguments.empty() || !arguments[0].ends_with("muzyka-server")) continue;
        std::string state, certificate;
        bool serves = true;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (arguments[i] == "--demo" || arguments[i] == "account" || arguments[i] == "fingerprint") serves = false;
            if (i + 1 < arguments.size() && arguments[i] == "--state") state = arguments[i + 1];
            if (i + 1 < arguments.size() && arguments[i] == "--certificate") certificate = arguments[i + 1];
        }
        if (!serves) continue;
        if (certificate.empty()) certificate = (state.empty() ? DefaultStateOf(process) : state) + CertificateName;
        certificates.push_back(certificate);
    }
    return certificates;
}

} // namespace

int FingerprintCommand(int argc, char** argv) {
    std::string state, certificate;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option != "--state" && option != "--domain" && option != "--certificate") return UsageError("unknown option '" + option + "'");
        if (i + 1 >= argc || !argv[i + 1][0]) return UsageError(option + " needs a value");
        std::string value = argv[++i];
        if (option == "--state") state = value;
        else if (option == "--certificate") certificate = value; // --domain named the certificate made once; nothing is made now
    }
    std::vector<std::string> candidates;
    if (!certificate.empty()) candidates = {certificate};
    else if (!state.empty()) candidates = {state + CertificateName};
    else {
        candidates = RunningServersCertificates();
        candidates.push_back(std::string(SystemUnitState) + CertificateName);
        candidates.push_back(DefaultStateFolder() + CertificateName);
    }
    auto found = std::find_if(candidates.begin(), candidates.end(), Readable);
    if (found == candidates.end()) {
        std::string looked;
        for (const std::string& each : candidates) looked += (looked.empty() ? "" : ", ") + each;
        std::fprintf(stderr,
                     "muzyka-server: no certificate to read (looked at %s); a server makes its own at its first start over "
                     "HTTPS, and its start line shows the pin\n",
                     looked.c_str());
        return 1;
    }
    std::string error, pin = PublicKeyPin(*found, error);
    if (pin.empty()) {
        std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "muzyka-server: the key of %s\n", found->c_str());
    std::printf("%s\n", pin.c_str());
    return 0;
}
