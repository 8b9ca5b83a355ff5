#pragma once
// The server made known on the local network by DNS-SD (multicast DNS, through the Avahi daemon):
// a service of type _muzyka._tcp whose TXT record carries the service's domain, whether it
// speaks HTTPS and its key's pin, so that a player finds it without an address typed in.
#include <memory>
#include <string>
#include <vector>

constexpr const char* MuzykaServiceType = "_muzyka._tcp";

struct AnnouncedServer {
    std::string domain;
    bool tls = false;
    std::string pin; // "sha256//..." when tls
};

// The TXT record's strings: "domain=...", "tls=yes|no" and, with TLS, "pin=...".
std::vector<std::string> AnnouncementText(const AnnouncedServer& server);

class NetworkAnnouncement {
public:
    NetworkAnnouncement();
    ~NetworkAnnouncement(); // withdraws the announcement
    NetworkAnnouncement(const NetworkAnnouncement&) = delete;
    NetworkAnnouncement& operator=(const NetworkAnnouncement&) = delete;

    // Announces the server on port under a name built from this machine's host name, on every
    // interface, renaming it when another one of the network already has the name. False, with
    // why, when no Avahi daemon answers; report is told later events (a rename, a failure), on
    // the announcement's own thread.
    bool Start(int port, const AnnouncedServer& server, std::string& why,
               void (*report)(const std::string& message) = nullptr);

private:
    struct Avahi;
    std::unique_ptr<Avahi> avahi;
};
