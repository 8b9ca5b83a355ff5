// muzyka-server: serves music to Muzyka in the form of the service it was written for.
#include "commands/commands.h"

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "account")) return AccountCommand(argc, argv);
    if (argc > 1 && !std::strcmp(argv[1], "fingerprint")) return FingerprintCommand(argc, argv);
    return ServeCommand(argc, argv);
}
