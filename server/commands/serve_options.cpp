/*
 * Turns the serve command's arguments into ServeOptions. ReadServeOptions first sets the domain
 * and state-folder defaults, then walks argv from left to right. A later value of a single-valued
 * option replaces an earlier one, while --library, --fault, --page and --streams add to lists in
 * the order given. ParseSize and SplitListen parse values that carry units or structure, and the
 * combination of options is checked only after the whole line has been read. IsLoopbackAddress is
 * shared with the serve command, which uses it to choose between plain HTTP and HTTPS and to
 * decide whether to announce the server.
 */
#include "serve_options.h"

#include "command_line.h"
#include "../transcode/mp3_transcoder.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifndef MUZYKA_VERSION
// Used only when the build does not define the version itself; --version prints it.
#define MUZYKA_VERSION "0.1.0"
#endif

namespace {

void PrintUsage() {
    // The placeholders take the default port twice and then the default domain, in that order, so
    // a new placeholder in the text needs a matching argument at the end.
    std::printf(
        "Usage: muzyka-server --library DIR [--library DIR ...] [--listen ADDRESS:PORT] [--domain NAME] [--state DIR]\n"
        "                    [--mp3-bitrate N] [--cache-size SIZE] [--tag-encoding auto|windows-1251|latin-1]\n"
        "                    [--certificate FILE --key FILE] [--plain-http | --tls]\n"
        "       muzyka-server --demo [--listen ADDRESS:PORT] [--domain NAME] [--fault WHERE=MODE ...]\n"
        "       muzyka-server account add EMAIL [--state DIR]   (asks for the password twice on a terminal;\n"
        "                         from a pipe, the first line of standard input)\n"
        "       muzyka-server account passwd EMAIL [--state DIR]   (likewise; the account's sessions end)\n"
        "       muzyka-server account remove EMAIL [--state DIR]   (its sessions end)\n"
        "       muzyka-server account list [--state DIR]\n"
        "       muzyka-server fingerprint [--state DIR | --certificate FILE]\n"
        "                         (the pin of the key of the server that runs here, else of the system\n"
        "                         unit's or your own state folder; says which file it read, makes none)\n"
        "Serves the music of your folders to Muzyka, searched by performer, title and album.\n\n"
        "  --library DIR          a music folder, watched for changes while the server runs\n"
        "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:%d; 0.0.0.0:%d for the whole network)\n"
        "  --domain NAME          the domain the hosts are named under (default %s)\n"
        "  --state DIR            where the index and the accounts live\n"
        "                         (default $XDG_STATE_HOME/muzyka-server, ~/.local/state/muzyka-server)\n"
        "  --mp3-bitrate N        tracks that are no MP3 (FLAC, AAC, Ogg, ...) go out as MP3 of N kb/s\n"
        "                         (default 192), made on the way\n"
        "  --cache-size SIZE      how much of the state folder keeps finished MP3s made so (default 2G)\n"
        "  --tag-encoding E       how tags stored as Latin-1 are read: auto (the default) tells\n"
        "                         Windows-1251, KOI8-R, CP866 and UTF-8 (old Russian collections hold\n"
        "                         them there) from Latin-1 by their letters\n"
        "  --certificate FILE, --key FILE\n"
        "                         the PEM certificate and key to serve HTTPS with (default: made at the\n"
        "                         first start in the state folder, an ECDSA P-256 key signed by itself)\n"
        "  --plain-http           plain HTTP on an address of the network (HTTPS is the default there;\n"
        "                         passwords and sessions would cross the network readable)\n"
        "  --tls                  HTTPS on a loopback address too (plain HTTP is the default there)\n"
        "  --demo                 the demo's composed music and built-in account instead of a library\n"
        "                         (on a free port unless --listen or --port says otherwise)\n"
        "  --fault WHERE=MODE     answer the requests whose host and path hold WHERE in MODE, to try a\n"
        "                         player against a bad server; --page MODE and --streams MODE are short\n"
        "                         for /gsearch.php and /audio/; --hostile-hosts N: one stream host in N\n"
        "                         answers with a fault per request in turn\n"
        "  --file NAME MEGABYTES  serve that many megabytes (a tone's first frames, then made-up bytes)\n"
        "                         as the track file NAME\n"
        "  --help, --version\n",
        DefaultLibraryPort, DefaultLibraryPort, DefaultDomain);
}

// "2G", "500M", "64K" or bytes.
bool ParseSize(const std::string& text, std::uint64_t& bytes) {
    char* end = nullptr;
    // Digits are read in base 10, and what follows must be one suffix letter or nothing: "2G"
    // gives 2 << 30 = 2147483648 bytes, "64k" gives 65536 and "0" gives 0, while "2GB", "2 G" and
    // "1.5G" are refused.
    unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    // A value with no leading digits, such as "G", leaves end at the start and fails before the
    // unit is looked at.
    if (end == text.c_str()) return false;
    std::string unit = end;
    int shift = unit.empty() ? 0 : unit == "K" || unit == "k" ? 10 : unit == "M" || unit == "m" ? 20 : unit == "G" || unit == "g" ? 30 : -1;
    if (shift < 0) return false;
    bytes = std::uint64_t(number) << shift;
    return true;
}

bool SplitListen(const std::string& listen, std::string& address, int& port) {
    std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon + 1 >= listen.size()) return false;
    address = listen.substr(0, colon);
    // Brackets are removed only when something lies between them; an unbracketed "::1:80" is read
    // as address "::1" and port 80.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    char* end = nullptr;
    long number = std::strtol(listen.c_str() + colon + 1, &end, 10);
    // Characters after the digits, a port outside 0–65535, or an empty address as in ":8080" all
    // fail; port 0 passes.
    if (*end || number < 0 || number > 65535 || address.empty()) return false;
    port = int(number);
    return true;
}

} // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // For IPv6 only ::1 counts, and a name such as localhost parses as neither form, so it is
    // treated as reachable from the network.
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

int ReadServeOptions(int argc, char** argv, ServeOptions& options) {
    // The defaults are set before the loop so that --domain and --state on the line replace them.
    options.domain = DefaultDomain;
    options.state = DefaultStateFolder();
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Help and version end the reading at once with status 0, even when later arguments would
        // have been wrong.
        if (option == "--help" || option == "-h") {
            PrintUsage();
            return 0;
        }
        if (option == "--version") {
            std::printf("muzyka-server %s\n", MUZYKA_VERSION);
            return 0;
        }
        // These take no value; the conditional picks the field to set, so repeating one changes
        // nothing.
        if (option == "--demo" || option == "--plain-http" || option == "--tls") {
            (option == "--demo" ? options.demo : option == "--tls" ? options.tlsAsked : options.plainAsked) = true;
            continue;
        }
        bool takesValue = option == "--library" || option == "--listen" || option == "--domain" || option == "--state" ||
                          option == "--port" || option == "--page" || option == "--streams" || option == "--fault" ||
                          option == "--hostile-hosts" || option == "--file" || option == "--tag-encoding" ||
                          option == "--mp3-bitrate" || option == "--cache-size" || option == "--certificate" || option == "--key";
        if (!takesValue) return UsageError("unknown option '" + option + "'");
        // An empty next argument counts as missing, but a next argument starting with "--" is
        // taken as the value.
        if (i + 1 >= argc || !argv[i + 1][0]) return UsageError(option + " needs a value");
        std::string value = argv[++i];
        if (option == "--library") options.folders.push_back(value);
        else if (option == "--listen") {
            // Sets address and port together; without --listen the address keeps its loopback
            // default and the port stays -1.
            if (!SplitListen(value, options.address, options.port)) return UsageError("--listen takes ADDRESS:PORT");
        } else if (option == "--domain") options.domain = value;
        else if (option == "--state") options.state = value;
        else if (option == "--certificate") options.certificate = value;
        else if (option == "--key") options.key = value;
        else if (option == "--port") options.port = std::atoi(value.c_str());
        else if (option == "--page") options.misbehaviours.emplace_back("/gsearch.php", value);
        else if (option == "--streams") options.misbehaviours.emplace_back("/audio/", value);
        else if (option == "--mp3-bitrate") {
            options.mp3Kilobits = std::atoi(value.c_str());
            // The transcoder's own check refuses an unknown bit rate here, before anything starts.
            if (!Mp3Transcoder::KnownBitRate(options.mp3Kilobits)) return UsageError("--mp3-bitrate takes one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320");
        } else if (option == "--cache-size") {
            if (!ParseSize(value, options.cacheBytes)) return UsageError("--cache-size takes a size: 2G, 500M, 0 for none");
        } else if (option == "--tag-encoding") {
            if (!ParseTagEncoding(value, options.tagEncoding)) return UsageError("--tag-encoding takes windows-1251, latin-1 or auto");
        } else if (option == "--hostile-hosts") options.hostileEvery = std::atoi(value.c_str());
        else if (option == "--fault") {
            // Splits at the first '=', so "audio=x=y" gives WHERE "audio" and MODE "x=y"; the mode
            // name is checked later, when SetFaults applies it.
            if (value.find('=') == std::string::npos) return UsageError("--fault takes WHERE=MODE");
            options.misbehaviours.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
        } else if (option == "--file") {
            if (i + 1 >= argc) return UsageError("--file needs a name and a size in megabytes");
            options.fileName = value;
            // --file consumes a second argument, and megabytes become bytes by a shift of 20: "5"
            // gives 5242880.
            options.fileBytes = std::size_t(std::atol(argv[++i])) << 20;
        }
    }
    // Exactly one of --demo and --library is required; both or neither is a usage error.
    if (options.demo == !options.folders.empty()) return UsageError(options.demo ? "--demo serves no library" : "give a music folder with --library DIR, or --demo");
    if (options.tlsAsked && options.plainAsked) return UsageError("--tls or --plain-http, not both");
    if (options.certificate.empty() != options.key.empty()) return UsageError("--certificate and --key go together");
    // The demo takes plain HTTP only, matching ChooseTls, which never turns TLS on for it.
    if (options.demo && (options.tlsAsked || !options.certificate.empty())) return UsageError("the demo serves plain HTTP");
    // The folders are checked once, at reading time; a missing folder ends the command with status
    // 1 rather than the usage status.
    for (const std::string& folder : options.folders)
        if (!std::filesystem::is_directory(folder)) {
            std::fprintf(stderr, "muzyka-server: %s is no folder\n", folder.c_str());
            return 1;
        }
    // -1 tells ServeCommand to go on and serve.
    return -1;
}
