/*
 * Keeps a list of DNS-SD services of one type seen on the local network. Avahi runs every callback
 * on its threaded poll's own thread, and other threads read the results, so all shared lists go
 * under one mutex. Browsed starts a resolver for each new service and calls Forget for one that
 * leaves. Resolved adds or replaces the entry keyed by interface and name. Each change bumps
 * version, and StopFindingServers frees everything and clears the lists, so a later start begins
 * afresh.
 */
#include "server_finder.h"

#include "../text/cp1251.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <mutex>

namespace {

// The poll's thread runs every callback below; the lists are read from the GUI thread.
std::mutex foundMutex;
std::vector<FoundServer> found;
// Kept parallel with found: index i of one matches index i of the other, and every insert and
// erase touches both.
std::vector<std::pair<AvahiIfIndex, std::string>> foundKeys; // interface and name of each in found
int version = 0;
std::string trouble;

AvahiThreadedPoll* lookupPoll = nullptr;
AvahiClient* client = nullptr;
AvahiServiceBrowser* browser = nullptr;

// Yields "" when the key is missing, carries no value, or cannot be split. Both strings Avahi
// allocates for the pair are freed.
std::string TextValue(AvahiStringList* text, const char* key) {
    AvahiStringList* pair = avahi_string_list_find(text, key);
    char* name = nullptr;
    char* value = nullptr;
    if (!pair || avahi_string_list_get_pair(pair, &name, &value, nullptr) < 0) return {};
    std::string result = value ? value : "";
    avahi_free(name);
    avahi_free(value);
    return result;
}

// Erases the first matching entry only. When none matches, version stays as it was, so readers do
// not redraw.
void Forget(AvahiIfIndex interface, const std::string& name) {
    std::lock_guard<std::mutex> lock(foundMutex);
    for (std::size_t i = 0; i < foundKeys.size(); ++i)
        if (foundKeys[i] == std::pair{interface, name}) {
            found.erase(found.begin() + std::ptrdiff_t(i));
            foundKeys.erase(foundKeys.begin() + std::ptrdiff_t(i));
            ++version;
            return;
        }
}

// A failed resolution only frees the resolver. The same name on the same interface replaces its
// entry in place, keeping its position. On another interface it is a separate entry.
void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event, const char* name,
              const char*, const char*, const char*, const AvahiAddress* address, uint16_t port, AvahiStringList* text,
              AvahiLookupResultFlags, void*) {
    if (event == AVAHI_RESOLVER_FOUND && address) {
        char shown[AVAHI_ADDRESS_STR_MAX] = "";
        avahi_address_snprint(shown, sizeof shown, address);
        FoundServer server{Cp1251FromUtf8(name), std::string(shown) + ":" + std::to_string(port),
                           Cp1251FromUtf8(TextValue(text, "domain")), TextValue(text, "tls") == "yes", TextValue(text, "pin")};
        std::lock_guard<std::mutex> lock(foundMutex);
        auto key = std::pair{interface, std::string(name)};
        auto same = std::find(foundKeys.begin(), foundKeys.end(), key);
        if (same == foundKeys.end()) found.push_back(server), foundKeys.push_back(key);
        else found[std::size_t(same - foundKeys.begin())] = server;
        ++version;
    }
    // Each resolver is freed here after its one callback, whatever the event.
    avahi_service_resolver_free(resolver);
}

void Browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
             const char* type, const char* domain, AvahiLookupResultFlags, void*) {
    if (event == AVAHI_BROWSER_NEW)
        // IPv4 addresses: a link-local IPv6 one would need its interface named in every request.
        avahi_service_resolver_new(client, interface, protocol, name, type, domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                   Resolved, nullptr);
    if (event == AVAHI_BROWSER_REMOVE) Forget(interface, name);
}

// Only failure is recorded. Servers already found stay listed.
void ClientChanged(AvahiClient* changed, AvahiClientState state, void*) {
    if (state != AVAHI_CLIENT_FAILURE) return;
    std::lock_guard<std::mutex> lock(foundMutex);
    trouble = std::string("the Avahi daemon went away: ") + avahi_strerror(avahi_client_errno(changed));
}

} // namespace

bool StartFindingServers() {
    // A second start while running changes nothing.
    if (lookupPoll) return true;
    lookupPoll = avahi_threaded_poll_new();
    // Used when the poll itself cannot be made, since no client exists then to give an error
    // number.
    int failure = AVAHI_ERR_NO_MEMORY;
    if (lookupPoll) client = avahi_client_new(avahi_threaded_poll_get(lookupPoll), AvahiClientFlags(0), ClientChanged, nullptr, &failure);
    if (client) {
        browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, "_muzyka._tcp", nullptr,
                                            AvahiLookupFlags(0), Browsed, nullptr);
        if (!browser) failure = avahi_client_errno(client);
    }
    if (browser && avahi_threaded_poll_start(lookupPoll) >= 0) return true;
    // Built before stopping, because StopFindingServers clears trouble. It is set only afterwards.
    std::string why = std::string("no Avahi daemon answers (") + avahi_strerror(failure) + ")";
    StopFindingServers();
    std::lock_guard<std::mutex> lock(foundMutex);
    trouble = why;
    return false;
}

std::vector<FoundServer> FoundServers() {
    std::lock_guard<std::mutex> lock(foundMutex);
    return found;
}

int FoundServersVersion() {
    std::lock_guard<std::mutex> lock(foundMutex);
    return version;
}

std::string FindingTrouble() {
    std::lock_guard<std::mutex> lock(foundMutex);
    return trouble;
}

void StopFindingServers() {
    // The poll thread stops first, so no callback runs while the client and its browser are freed.
    if (lookupPoll) avahi_threaded_poll_stop(lookupPoll);
    if (client) avahi_client_free(client); // with the browser and the resolvers
    if (lookupPoll) avahi_threaded_poll_free(lookupPoll);
    lookupPoll = nullptr, client = nullptr, browser = nullptr;
    std::lock_guard<std::mutex> lock(foundMutex);
    found.clear(), foundKeys.clear(), trouble.clear();
    // Bumped even when nothing was found, so a reader redraws the emptied list.
    ++version;
}
