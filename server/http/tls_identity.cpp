/*
 * Creates and checks the server's TLS key and self-signed certificate, and works out the key's
 * pin. EnsureTlsFiles keeps a current pair as it is; otherwise it reads the existing key or
 * generates a new one, signs a fresh certificate with SelfSigned, and writes each file through
 * WritePrivately, key before certificate. CertificateCurrent decides whether a certificate on disk
 * is still current. PublicKeyPin reads a certificate back and hashes its public key.
 */
#include "tls_identity.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// Players trust the key, not the dates; a certificate is signed anew with the same key (the pin
// stays) at a start within RenewDays of its end. 397 days: as long as any certificate is
// trusted for, so that no checker takes the dates for a forgotten one.
constexpr long ValidDays = 397;
constexpr long RenewDays = 30;

// A unique_ptr deleter that calls the OpenSSL free function for its type, so every early return
// below frees what was made.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Freer<X509, X509_free>>;

// Takes the oldest error on this thread's OpenSSL queue; the text stays "unknown error" when the
// queue is empty.
std::string OpenSslError() {
    char text[256] = "unknown error";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The certificate is both issuer and subject in the context, as a self-signed one needs; the local
// extension is freed whether or not it was added.
bool AddExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Null when any step fails. Each step in the && chain runs only if every step before it succeeded.
CertificatePointer SelfSigned(EVP_PKEY* key, const std::string& domain) {
    CertificatePointer certificate(X509_new());
    if (!certificate) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    // Clearing the top bit keeps the 16 random bytes a positive serial in DER.
    serial[0] &= 0x7F; // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    bool made = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Version 2 is X.509 v3, which the extensions need. notBefore is one hour in the past, so a
    // client whose clock is a little behind still accepts it. The subject name is also the issuer
    // name, and the SAN covers the domain and every host one level under it.
    made = made && X509_set_version(certificate.get(), 2) == 1 &&
           X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) &&
           X509_gmtime_adj(X509_getm_notAfter(certificate.get()), ValidDays * 24 * 60 * 60) &&
           X509_set_pubkey(certificate.get(), key) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(domain.c_str()), -1, -1,
                                      0) == 1 &&
           X509_set_issuer_name(certificate.get(), name) == 1 &&
           AddExtension(certificate.get(), NID_subject_alt_name, "DNS:" + domain + ",DNS:*." + domain) &&
           AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
           AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
           AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
           X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    return made ? std::move(certificate) : nullptr;
}

// A new file only the owner may read, written whole before it takes its name.
bool WritePrivately(const std::string& path, bool (*write)(FILE*, void*), void* what) {
    // O_TRUNC clears a ".new" left by an earlier failed run; mode 0600 applies only when the file
    // is created here.
    std::string temporary = path + ".new";
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    FILE* file = fdopen(descriptor, "w");
    if (!file) {
        ::close(descriptor);
        return false;
    }
    bool written = write(file, what);
    // The flush and fsync run even if write failed, and the data reach the disk before the rename,
    // so the final name never points at a partial file.
    written = std::fflush(file) == 0 && fsync(fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    // On any failure the final path is not touched.
    std::remove(temporary.c_str());
    return false;
}

} // namespace

namespace {

// The certificate of the file when it is one this server would make today: within its dates for
// more than RenewDays, valid no longer than ValidDays, with its key's usage told.
bool CertificateCurrent(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    CertificatePointer certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!certificate) return false;
    int days = 0, seconds = 0;
    // A certificate made here spans ValidDays days plus one hour, so days comes out as ValidDays;
    // the +1 allows one day of slack.
    bool dated = ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()), X509_get0_notAfter(certificate.get())) == 1;
    int leftDays = 0;
    // A null from means "now", so leftDays counts the days until notAfter.
    bool left = ASN1_TIME_diff(&leftDays, &seconds, nullptr, X509_get0_notAfter(certificate.get())) == 1;
    return dated && left && days <= ValidDays + 1 && leftDays > RenewDays && (X509_get_extension_flags(certificate.get()) & EXFLAG_KUSAGE);
}

// Null when the file is missing or holds no readable unencrypted key; no passphrase callback is
// given.
KeyPointer ReadKey(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return nullptr;
    KeyPointer key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return key;
}

bool WriteKey(FILE* file, void* key) {
    // The key is written unencrypted, since the server reads it back without a passphrase.
    return PEM_write_PrivateKey(file, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}
bool WriteCertificate(FILE* file, void* certificate) { return PEM_write_X509(file, static_cast<X509*>(certificate)) == 1; }

} // namespace

bool EnsureTlsFiles(const std::string& state, const std::string& domain, TlsFiles& files, std::string& error) {
    files.certificate = state + "/tls-certificate.pem";
    files.key = state + "/tls-key.pem";
    bool haveKey = std::filesystem::exists(files.key);
    // Returns early only with both files present and the certificate current; the key itself is
    // not checked here.
    if (haveKey && std::filesystem::exists(files.certificate) && CertificateCurrent(files.certificate)) return true;
    // A key that is there stays: the players' pin is its.
    KeyPointer key(haveKey ? ReadKey(files.key) : KeyPointer(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")));
    // Without a key file, a failed keygen leaves key null, and that error is reported through the
    // certificate check below.
    if (!key && haveKey) {
        error = "cannot read the key " + files.key;
        return false;
    }
    CertificatePointer certificate = key ? SelfSigned(key.get(), domain) : nullptr;
    if (!certificate) {
        error = "cannot make a certificate: " + OpenSslError();
        return false;
    }
    // The key first: a certificate is never left without its key.
    bool keyWritten = haveKey || WritePrivately(files.key, WriteKey, key.get());
    bool certificateWritten = keyWritten && WritePrivately(files.certificate, WriteCertificate, certificate.get());
    if (!certificateWritten) {
        error = "cannot write the certificate and key in " + state;
        return false;
    }
    return true;
}

std::string PublicKeyPin(const std::string& certificateFile, std::string& error) {
    FILE* file = std::fopen(certificateFile.c_str(), "r");
    if (!file) {
        error = "cannot read " + certificateFile;
        return {};
    }
    CertificatePointer certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!certificate) {
        error = certificateFile + " holds no certificate";
        return {};
    }
    unsigned char* der = nullptr;
    // With der null, i2d allocates the buffer, which is freed below with OPENSSL_free.
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &der);
    if (length <= 0) {
        error = "cannot read the key of " + certificateFile;
        return {};
    }
    unsigned char digest[32];
    unsigned int digestLength = 0;
    bool hashed = EVP_Digest(der, std::size_t(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed) {
        error = "cannot hash the key of " + certificateFile;
        return {};
    }
    // Base64 of the 32-byte digest is 44 characters plus the NUL that EVP_EncodeBlock writes,
    // within the 64 bytes.
    unsigned char encoded[64];
    int encodedLength = EVP_EncodeBlock(encoded, digest, int(digestLength));
    return "sha256//" + std::string(reinterpret_cast<char*>(encoded), std::size_t(encodedLength));
}
