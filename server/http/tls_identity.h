#pragma once
// The server's TLS identity: a key and a certificate in PEM files. Made at the first start in
// the state folder when none is given: an ECDSA P-256 key, the owner's alone, and a certificate
// it signs itself for the domain and every host under it. Players trust it by its key's pin.
#include <string>

struct TlsFiles {
    std::string certificate, key;
};

// The state folder's certificate and key (tls-certificate.pem, tls-key.pem), made when either
// is missing. False, with error set, when they cannot be made.
bool EnsureTlsFiles(const std::string& state, const std::string& domain, TlsFiles& files, std::string& error);

// "sha256//" and the base64 of the SHA-256 of the certificate's public key (its DER
// SubjectPublicKeyInfo), as curl and browsers pin keys; "" with error set.
std::string PublicKeyPin(const std::string& certificateFile, std::string& error);
