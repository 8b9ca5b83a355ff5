#include "commands.h"

#include "command_line.h"
#include "../http/tls_identity.h"

#include <cstdio>
#include <string>

int FingerprintCommand(int argc, char** argv) {
    std::string state = DefaultStateFolder(), domain = DefaultDomain, certificate;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option != "--state" && option != "--domain" && option != "--certificate") return UsageError("unknown option '" + option + "'");
        if (i + 1 >= argc || !argv[i + 1][0]) return UsageError(option + " needs a value");
        (option == "--state" ? state : option == "--domain" ? domain : certificate) = argv[++i];
    }
    std::string error;
    if (certificate.empty()) {
        if (PrepareStateFolder(state).empty()) return 1;
        TlsFiles files;
        if (!EnsureTlsFiles(state, domain, files, error)) {
            std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
            return 1;
        }
        certificate = files.certificate;
    }
    std::string pin = PublicKeyPin(certificate, error);
    if (pin.empty()) {
        std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", pin.c_str());
    return 0;
}
