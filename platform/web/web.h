#pragma once
// Web access over HTTP. Every request of the process, from any thread, shares one cookie store,
// so the cookies that the login sets go out with the search and the downloads; the program
// itself never handles a cookie. Redirects are followed, keeping cookies along the way. No
// request waits for ever: connecting gives up after 10 s, and a transfer that receives nothing
// for 30 s fails. Addresses are Windows-1251 bytes.
#include <cstddef>
#include <functional>
#include <string>

// Sets up the shared cookie store; call once, before any request.
void InitialiseWeb();

// Makes every request of the process connect to the server at "ADDRESS:PORT" (an IPv6 address
// in brackets) whatever its host name, keeping that name in its Host header: for a server whose
// host names do not resolve, as on a home network. "" connects by name. Requests made later
// go there; those in flight go on where they were sent.
void ConnectEveryRequestTo(const std::string& addressAndPort);

// With tls, makes every request speak TLS to that server: an http:// address goes as https://, no
// redirect leads back to plain HTTP, and the server's key must have the pin ("sha256//" and
// the base64 of the SHA-256 of its public key). With no pin, the key is trusted on first use,
// as ssh trusts hosts: the pin kept for the server in the file knownServers (lines
// "ADDRESS:PORT PIN"), or, at the first connection, the one the server shows then, which is
// added to the file. False leaves every request as its address says. Requests made later follow it.
void SpeakTlsToServer(bool tls, const std::string& pin = "", const std::string& knownServers = "");

// Reads, on a thread of its own, the pin of the key that the server at "ADDRESS:PORT" shows in a
// TLS handshake in which nothing is sent, and hands it to read on that thread: "" when the
// server showed none (no answer, or no TLS). For a person to compare before trusting it.
void StartServerKeyRead(const std::string& addressAndPort, std::function<void(const std::string& pin)> read);
// The pin kept for the server in the file knownServers (see SpeakTlsToServer); "" for none.
std::string KeptServerPin(const std::string& knownServers, const std::string& server);

// Fetches the address into the file at path (Windows-1251). The body goes to a temporary file
// beside the target, which replaces the target only after a complete response with a 2xx
// status. True when that happened.
bool URLDownloadToFileA(const std::string& address, const std::string& path);

// How the last fetch into a file ended, for the GUI thread to tell the user.
// UntrustedKey: the server's key was not the trusted one, and nothing was sent to it. NoTls: a
// request that was to go over TLS met a server that does not speak it.
enum class FetchEnd { Saved, NoConnection, Refused, TimedOut, Broken, NotWritten, UntrustedKey, NoTls };
struct FetchOutcome {
    FetchEnd end = FetchEnd::Saved;
    long status = 0; // the HTTP status of the last answer, 0 without one
    long retryAfterSeconds = 0; // when the answer said when to try again (Retry-After), else 0
};
FetchOutcome LastFetchOutcome();
// One line on standard error: "muzyka: NOTE: " and why the request failed.
void ReportFetchFailure(const char* note, const FetchOutcome& outcome);

// Sends a GET in the background and forgets the answer (its cookies land in the store). When
// failureNote is given and the request fails, one line on standard error names it and why.
// ended, when given, is told how the request ended, on the request's own thread. Nothing is
// sent (and ended is not called) when no thread can start.
void StartBackgroundGet(const std::string& address, const char* failureNote = nullptr,
                        std::function<void(const FetchOutcome&)> ended = {});

// The login address (with its account) that opens a session, for transfers that meet a session
// the server has forgotten (401 or 403) when they ask again for the rest of a body broken off:
// it is requested in the background, once at a time, and the rest asked for again with the
// new cookies. "" (at first, and after a refused login) leaves such transfers to fail.
void SetSessionRenewal(const std::string& loginAddress);

// Waits for background requests to finish (at most a moment: they are told to stop).
void ShutdownWeb();

// The address as it goes on the wire: bytes that an address cannot carry as they stand
// (spaces, control bytes, bytes above 127 and a few others) are percent-encoded, as a browser does.
std::string EncodeAddressForWire(const std::string& address);

// Every byte for which keep is false written as "%" and two capital hex digits.
std::string PercentEncode(const std::string& bytes, bool (*keep)(unsigned char byte));

// ---- The download's transfers, for a thread of their own ------------------------------------

// A GET whose body the caller reads block by block. It goes direct (no proxy) and names no
// agent, with the shared cookie store; it may run as long as data keeps coming. Any thread may
// stop it: a read in progress then returns at once.
struct BodyReader;

// How a body ended: the status and length are those of the last response (after redirects).
enum class BodyEnd {
    Reading,      // not yet
    Complete,     // a 2xx response whose whole body has been read
    NoConnection, // no connection or no such host
    Refused,      // a status other than 2xx; its body is not handed out
    Broken,       // the transfer broke or came short of its Content-Length
    Stopped,
};

// Prepares the request without sending it, so that it can be stopped from the first moment.
BodyReader* CreateBodyReader(const std::string& address);
// Sends it and waits for the final response's headers, the end, or a stop.
void WaitForHeaders(BodyReader* reader);
// Reads up to size bytes; 0 once the body has ended, for whatever reason (see BodyReaderEnd).
std::size_t ReadBodyBlock(BodyReader* reader, char* buffer, std::size_t size);
BodyEnd BodyReaderEnd(BodyReader* reader, int& status);
void StopBodyReader(BodyReader* reader); // from any thread, also before or during the open
void CloseBodyReader(BodyReader* reader);

// The size probe: a GET with the program's agent name and the environment's proxy settings
// (http_proxy and the like), which ends as soon as its headers have been read; its body is
// never read. Stopped and closed like a body reader.
BodyReader* CreateProbe(const std::string& address); // then WaitForHeaders
// The probe's Content-Length header as the server wrote it, at most maxLength bytes; "" without one.
std::string ProbeHeaderValue(BodyReader* probe, std::size_t maxLength);
