/*
 * Publishes the server as a DNS-SD service through an Avahi client driven by a threaded poll.
 * Start fills the shared Avahi state (a name from the host name, the port, the TXT strings from
 * AnnouncementText) and creates the client. The client's state callback registers the service once
 * the daemon runs. A name collision leads to Rename, which takes an alternative name and registers
 * again. The entry group outlives host-name changes: it is reset, and Register fills it anew when
 * the client runs again.
 */
#include "network_announcement.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <unistd.h>

// Example: domain "muzyka.home.arpa" without TLS gives {"domain=muzyka.home.arpa", "tls=no"}; with
// TLS a third string "pin=..." follows.
std::vector<std::string> AnnouncementText(const AnnouncedServer& server) {
    std::vector<std::string> text{"domain=" + server.domain, server.tls ? "tls=yes" : "tls=no"};
    if (server.tls) text.push_back("pin=" + server.pin);
    return text;
}

// Everything below runs on the poll's thread once it has started, or with the poll locked.
struct NetworkAnnouncement::Avahi {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::string name;
    int port = 0;
    std::vector<std::string> text;
    void (*report)(const std::string&) = nullptr;

    void Say(const std::string& message) const {
        if (report) report(message);
    }

    // The group is made on first use, tied to GroupChanged and this state; a group that is not
    // empty already holds the service, so nothing is added twice.
    void Register(AvahiClient* to) {
        if (!group) group = avahi_entry_group_new(to, GroupChanged, this);
        if (!group) return Say("not announced on the network: " + std::string(avahi_strerror(avahi_client_errno(to))));
        if (!avahi_entry_group_is_empty(group)) return;
        AvahiStringList* list = nullptr;
        // avahi_string_list_add puts each string in front, so walking the text backwards leaves
        // the TXT record in the text's own order.
        for (auto line = text.rbegin(); line != text.rend(); ++line) list = avahi_string_list_add(list, line->c_str());
        int failure = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                           name.c_str(), MuzykaServiceType, nullptr, nullptr, port, list);
        avahi_string_list_free(list);
        // A collision at adding means the name is in use already; Rename picks another and comes
        // back here.
        if (failure == AVAHI_ERR_COLLISION) return Rename(to);
        // Only a successful add is committed; a failed add or commit is reported and the service
        // stays unannounced.
        if (failure >= 0) failure = avahi_entry_group_commit(group);
        if (failure < 0) Say("not announced on the network: " + std::string(avahi_strerror(failure)));
    }

    // Another server of the network has the name: "Muzyka on host #2", and so on.
    void Rename(AvahiClient* to) {
        // The alternative name is newly allocated, so it is copied into name before avahi_free
        // releases it.
        char* other = avahi_alternative_service_name(name.c_str());
        Say("the name \"" + name + "\" is taken on the network; announced as \"" + other + "\"");
        name = other;
        avahi_free(other);
        // Resetting empties the group, so the Register that follows passes its emptiness check and
        // adds the service under the new name.
        if (group) avahi_entry_group_reset(group);
        Register(to);
    }

    static void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<Avahi*>(data);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) self->Rename(avahi_entry_group_get_client(group));
        if (state == AVAHI_ENTRY_GROUP_FAILURE)
            self->Say("the announcement failed: " +
                      std::string(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
    }

    // Given to avahi_client_new in Start, so it may first run inside that call, before
    // avahi->client is set; that is why the client comes from the argument, not from the state.
    static void ClientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<Avahi*>(data);
        if (state == AVAHI_CLIENT_S_RUNNING) self->Register(client);
        // The host name changed or collided: the announcement is made again once it settles.
        if ((state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) && self->group)
            avahi_entry_group_reset(self->group);
        // The failure is only reported; no registration follows from it here.
        if (state == AVAHI_CLIENT_FAILURE)
            self->Say("the Avahi daemon went away: " + std::string(avahi_strerror(avahi_client_errno(client))) +
                      "; no longer announced on the network");
    }
};

NetworkAnnouncement::NetworkAnnouncement() = default;

// Without a Start there is nothing to free; stopping the poll first means its thread no longer
// runs callbacks while the client and the poll are freed.
NetworkAnnouncement::~NetworkAnnouncement() {
    if (!avahi) return;
    if (avahi->poll) avahi_threaded_poll_stop(avahi->poll);
    if (avahi->client) avahi_client_free(avahi->client); // with its entry group: the name is withdrawn
    if (avahi->poll) avahi_threaded_poll_free(avahi->poll);
}

// On a failing return the partly made state stays in avahi, and the destructor frees whatever of
// it exists.
bool NetworkAnnouncement::Start(int port, const AnnouncedServer& server, std::string& why,
                                void (*report)(const std::string& message)) {
    avahi = std::make_unique<Avahi>();
    avahi->port = port;
    avahi->text = AnnouncementText(server);
    avahi->report = report;
    avahi->poll = avahi_threaded_poll_new();
    if (!avahi->poll) {
        why = "out of memory";
        return false;
    }
    // gethostname need not terminate a name it truncates; the buffer starts zeroed and is passed
    // one byte short, so its last byte stays a terminator.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    avahi->name = std::string("Muzyka on ") + host;
    int failure = 0;
    // The client's callback may register at once, inside this call, before the poll runs.
    avahi->client = avahi_client_new(avahi_threaded_poll_get(avahi->poll), AvahiClientFlags(0), Avahi::ClientChanged,
                                     avahi.get(), &failure);
    if (!avahi->client) {
        why = avahi_strerror(failure);
        return false;
    }
    // Callbacks after the client's creation come only once the poll's thread runs.
    if (avahi_threaded_poll_start(avahi->poll) < 0) {
        why = "its thread did not start";
        return false;
    }
    return true;
}
