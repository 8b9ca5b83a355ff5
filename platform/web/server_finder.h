#pragma once
// Music servers found on the local network by DNS-SD (multicast DNS, through the system's Avahi
// daemon): those that announce the type _muzyka._tcp. Texts are Windows-1251 bytes.
#include <string>
#include <vector>

struct FoundServer {
    std::string name;    // as announced: "Muzyka on HOST"
    std::string address; // "ADDRESS:PORT", IPv4
    std::string domain;  // the service's domain it answers for; "" when it did not say
    bool tls = false;    // speaks HTTPS
    std::string pin;     // the pin of its key as announced (to be compared with the one it shows)
};

// Starts looking, in the background; a second call does nothing. False when no Avahi daemon
// answers (then FindingTrouble says why, in English for standard error).
bool StartFindingServers();
// The servers seen so far and still there, in the order they came.
std::vector<FoundServer> FoundServers();
// Grows by one whenever FoundServers changes: a caller redraws only then.
int FoundServersVersion();
std::string FindingTrouble();
// Stops looking and forgets what was found.
void StopFindingServers();
