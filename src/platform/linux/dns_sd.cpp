#include "platform/dns_sd.h"

#include "platform/linux/qt_avahi_poll.h"

#include <QObject>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace zandivo::platform {
namespace {

const char* const daemonAway = "avahi-daemon is not running";

// A network that answers every name with a collision must not keep us renaming forever.
constexpr int maxRenames = 20;

} // namespace

// avahi-client on the Qt event loop. The client is made so that it outlives the daemon: it
// waits for a daemon that is not running yet, and is made anew when the daemon goes away, so
// the service is registered again each time the daemon (re)appears.
struct DnsSdBroadcast::Impl {
    QtAvahiPoll poll;
    QObject context; // reconnections wait for the event loop; they end with this object
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    DnsSdService service;
    std::string name;
    int renames = 0;
    DnsSdStatusListener listener;

    ~Impl() { release(); }

    void release() {
        // Freeing the client frees its groups; the daemon then sends the goodbye packets.
        if (client != nullptr)
            avahi_client_free(client);
        group = nullptr;
        client = nullptr;
    }

    void report(DnsSdStatus::State state, std::string detail) {
        if (listener)
            listener({state, std::move(detail)});
    }

    void fail(int avahiError) {
        report(DnsSdStatus::State::Failed,
               avahiError == AVAHI_ERR_NO_DAEMON ? daemonAway : avahi_strerror(avahiError));
    }

    void connect() {
        int error = 0;
        // The client reports its first state from inside this call.
        client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, onClientState, this, &error);
        if (client == nullptr)
            fail(error); // no system bus at all: nothing tells us when one comes
    }

    // The daemon's next name for us, as the DNS-SD rules give it ("name #2", "name #3", ...).
    bool rename() {
        if (++renames > maxRenames)
            return false;
        char* alternative = avahi_alternative_service_name(name.c_str());
        name = alternative;
        avahi_free(alternative);
        return true;
    }

    // Called with the daemon running, first or again after it renamed the host or we ours.
    void publish(AvahiClient* runningClient) {
        if (group == nullptr) {
            group = avahi_entry_group_new(runningClient, onGroupState, this);
            if (group == nullptr)
                return fail(avahi_client_errno(runningClient));
        }
        if (!avahi_entry_group_is_empty(group))
            return;

        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : service.txt)
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        // Each addition goes to the front.
        txt = avahi_string_list_reverse(txt);
        int result = AVAHI_ERR_COLLISION;
        while (result == AVAHI_ERR_COLLISION) {
            result = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name.c_str(),
                service.type.c_str(), nullptr, nullptr, service.port, txt);
            // Another program on this host has the name already.
            if (result == AVAHI_ERR_COLLISION && !rename())
                break;
        }
        avahi_string_list_free(txt);
        if (result >= 0)
            result = avahi_entry_group_commit(group);
        if (result < 0)
            fail(result);
    }

    void reconnectLater() {
        // Not from inside the client's own callback, which must not free it.
        QMetaObject::invokeMethod(
            &context,
            [this] {
                if (!listener)
                    return; // stopped meanwhile
                release();
                connect();
            },
            Qt::QueuedConnection);
    }

    static void onClientState(AvahiClient* stateClient, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->publish(stateClient);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The daemon is (re)establishing the host name; the service follows once it runs.
            if (self->group != nullptr)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(stateClient) == AVAHI_ERR_DISCONNECTED) {
                self->report(DnsSdStatus::State::Waiting, daemonAway);
                self->reconnectLater();
            } else {
                self->fail(avahi_client_errno(stateClient));
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->report(DnsSdStatus::State::Waiting, daemonAway);
            break;
        }
    }

    static void onGroupState(AvahiEntryGroup* stateGroup, AvahiEntryGroupState state,
                             void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->renames = 0;
            self->report(DnsSdStatus::State::Published, self->name);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host on the network has the name.
            if (!self->rename())
                return self->fail(AVAHI_ERR_COLLISION);
            avahi_entry_group_reset(stateGroup);
            self->publish(avahi_entry_group_get_client(stateGroup));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(avahi_client_errno(avahi_entry_group_get_client(stateGroup)));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

DnsSdBroadcast::DnsSdBroadcast()
    : _impl(std::make_unique<Impl>()) {}

DnsSdBroadcast::~DnsSdBroadcast() = default;

void DnsSdBroadcast::start(const DnsSdService& service, DnsSdStatusListener listener) {
    _impl->service = service;
    _impl->name = service.name;
    _impl->listener = std::move(listener);
    _impl->connect();
}

void DnsSdBroadcast::stop(DnsSdCompletion done) {
    _impl->listener = nullptr;
    _impl->release();
    done(std::nullopt);
}

} // namespace zandivo::platform
