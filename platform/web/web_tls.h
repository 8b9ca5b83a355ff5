#pragma once
// Inside the platform layer: TLS to the one server every request connects to, checked by the
// pin of its key (libcurl's pinned public key), as the settings give it or as first seen.
#include "curl_library.h"

#include <string>

// Turns the request to TLS when TLS was asked for: its http:// becomes https://, no redirect
// may lead back to plain HTTP, and only a server key with the trusted pin is accepted. The
// first request to a server that has no pin yet learns it from a handshake of its own, in
// which nothing is sent, and keeps it. connectTo is the list that sends every request to the
// server at "ADDRESS:PORT".
void ApplyServerTls(CURL* request, std::string& address, curl_slist* connectTo, const std::string& server);

// What a refusal of the server's key is told with: the pin trusted, and where it is kept.
std::string TrustedPinAdvice();

// The pin of the key that the server at "ADDRESS:PORT" shows in a TLS handshake, in which
// nothing is sent; "" when it showed none (no answer, or no TLS).
std::string KeyPinShownBy(const std::string& addressAndPort);
