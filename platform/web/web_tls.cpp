#include "web_tls.h"

#include "../text/cp1251.h"
#include "web.h"
#include "web_session.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex tlsMutex;
std::atomic<bool> speakTls{false};
bool tlsConfigured = false; // under tlsMutex: told once already
std::string knownServersFile; // UTF-8; "" when the pin was given
std::string trustedPin;       // under tlsMutex once requests run
std::string pinnedServer;     // the "ADDRESS:PORT" whose pin trustedPin is

// Any name does for a handshake that the connection list sends to the server.
constexpr const char* DefaultHostForPin = "muzyka.home.arpa";

// The pin of the certificate's key: "sha256//" and the base64 of the SHA-256 of its DER
// SubjectPublicKeyInfo.
std::string PinOfCertificate(const std::string& pem) {
    BIO* text = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* certificate = text ? PEM_read_bio_X509(text, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(text);
    if (!certificate) return {};
    unsigned char* der = nullptr;
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    X509_free(certificate);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    bool hashed = length > 0 && EVP_Digest(der, std::size_t(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed) return {};
    unsigned char base64[4 * (EVP_MAX_MD_SIZE + 2) / 3 + 1];
    int encoded = EVP_EncodeBlock(base64, digest, int(digestLength));
    return "sha256//" + std::string(reinterpret_cast<const char*>(base64), std::size_t(encoded));
}

// A TLS handshake with the server and nothing more (no request goes out): the pin of the key
// it shows, or "" when none was shown.
std::string SeenPin(const std::string& httpsAddress, curl_slist* connectTo) {
    CURL* probe = Curl().easy_init();
    if (!probe) return {};
    Curl().easy_setopt(probe, CURLOPT_URL, httpsAddress.c_str());
    Curl().easy_setopt(probe, CURLOPT_CONNECT_TO, connectTo);
    Curl().easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    Curl().easy_setopt(probe, CURLOPT_CERTINFO, 1L);
    Curl().easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
    Curl().easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
    Curl().easy_setopt(probe, CURLOPT_CONNECTTIMEOUT, 10L);
    Curl().easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(probe, CURLOPT_PROXY, "");
    std::string pin;
    if (Curl().easy_perform(probe) == CURLE_OK) {
        curl_certinfo* certificates = nullptr;
        Curl().easy_getinfo(probe, CURLINFO_CERTINFO, &certificates);
        if (certificates && certificates->num_of_certs > 0)
            for (curl_slist* field = certificates->certinfo[0]; field; field = field->next)
                if (std::string_view(field->data).starts_with("Cert:")) pin = PinOfCertificate(field->data + 5);
    }
    Curl().easy_cleanup(probe);
    return pin;
}

// The pin kept for the server, as ssh keeps its known hosts: lines "ADDRESS:PORT PIN".
std::string KeptPinIn(const std::string& knownServers, const std::string& server) {
    std::ifstream file(knownServers);
    for (std::string line; std::getline(file, line);) {
        std::size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(0, space, server) == 0) return line.substr(space + 1);
    }
    return {};
}

bool KeepPin(const std::string& server, const std::string& pin) {
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::path(knownServersFile).parent_path();
    std::filesystem::create_directories(folder, ignored);
    int descriptor = ::open(knownServersFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    std::string line = server + " " + pin + "\n";
    bool written = ::write(descriptor, line.data(), line.size()) == ssize_t(line.size());
    return ::close(descriptor) == 0 && written;
}

// The pin the server's key must have: given, kept, or seen now for the first time and kept.
std::string PinFor(const std::string& server, const std::string& httpsAddress, curl_slist* connectTo) {
    std::lock_guard<std::mutex> lock(tlsMutex);
    pinnedServer = server;
    if (!trustedPin.empty()) return trustedPin;
    trustedPin = KeptPinIn(knownServersFile, server);
    if (!trustedPin.empty()) return trustedPin;
    std::string seen = SeenPin(httpsAddress, connectTo);
    if (seen.empty()) return {}; // no answer now: asked again at the next request
    trustedPin = seen;
    if (KeepPin(server, seen))
        std::fprintf(stderr, "muzyka: first connection to %s over TLS: its key %s is trusted from now on (kept in %s)\n",
                     server.c_str(), seen.c_str(), knownServersFile.c_str());
    else
        std::fprintf(stderr, "muzyka: first connection to %s over TLS: its key %s is trusted for this run (%s cannot be written)\n",
                     server.c_str(), seen.c_str(), knownServersFile.c_str());
    return trustedPin;
}

} // namespace

void SpeakTlsToServer(bool tls, const std::string& pin, const std::string& knownServers) {
    std::unique_lock<std::mutex> lock(tlsMutex);
    // A session given over HTTPS is marked Secure, and one given over plain HTTP could not take
    // its place: a change of scheme begins with no cookies.
    if (tlsConfigured && speakTls != tls) {
        lock.unlock();
        ForgetCookies();
        lock.lock();
    }
    tlsConfigured = true;
    speakTls = tls;
    trustedPin = pin;
    pinnedServer.clear();
    knownServersFile = pin.empty() ? Utf8FromCp1251(knownServers) : std::string();
}

void ApplyServerTls(CURL* request, std::string& address, curl_slist* connectTo, const std::string& server) {
    if (!speakTls) return;
    if (address.starts_with("http://")) address.replace(0, 4, "https");
    Curl().easy_setopt(request, CURLOPT_URL, address.c_str());
    Curl().easy_setopt(request, CURLOPT_PROTOCOLS_STR, "https");
    Curl().easy_setopt(request, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // The key is the check: a certificate the server signed itself is what a home server has.
    Curl().easy_setopt(request, CURLOPT_SSL_VERIFYPEER, 0L);
    Curl().easy_setopt(request, CURLOPT_SSL_VERIFYHOST, 0L);
    std::string pin = PinFor(server, address, connectTo);
    // With no pin yet (the server did not answer), no key can match: nothing goes out unchecked.
    Curl().easy_setopt(request, CURLOPT_PINNEDPUBLICKEY, pin.empty() ? "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" : pin.c_str());
}

std::string TrustedPinAdvice() {
    std::lock_guard<std::mutex> lock(tlsMutex);
    std::string advice = "the server at " + pinnedServer + " shows another key than the one trusted (" + trustedPin +
                         "); nothing was sent to it. If the server was given a new key, set fingerprint in the settings to the pin "
                         "that muzyka-server fingerprint prints on it";
    if (!knownServersFile.empty()) advice += ", or remove the server's line from " + knownServersFile;
    return advice;
}

std::string KeyPinShownBy(const std::string& addressAndPort) {
    std::string entry = "::" + addressAndPort;
    curl_slist connectTo{entry.data(), nullptr};
    return SeenPin("https://" + std::string(DefaultHostForPin) + "/", &connectTo);
}

std::string KeptServerPin(const std::string& knownServers, const std::string& server) {
    return KeptPinIn(Utf8FromCp1251(knownServers), server);
}
