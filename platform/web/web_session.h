#pragma once
// Inside the platform layer: a libcurl request with the program's common settings and the one
// shared cookie store, for transfers that run a loop of their own (the audio streams).
#include "curl_library.h"

#include <string>

// The caller adds its output, performs the request and cleans it up; null when curl has none.
CURL* NewSessionRequest(const std::string& address);
// The status of the request's final answer, 0 before one came.
long ResponseStatus(CURL* request);
// Logs in again in the background with the address SetSessionRenewal named, unless a login of
// it is already on its way or none is named.
void RenewSession();
// Empties the shared cookie store: the sessions of a server that requests no longer go to.
void ForgetCookies();
