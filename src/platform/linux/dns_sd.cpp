#include "platform/dns_sd.h"

#include "platform/linux/qt_avahi_poll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

namespace zandivo::platform {

// avahi-client on the Qt event loop. Registration is complete when avahi-daemon reports the
// entry group established; the daemon's failures carry Avahi's own texts.
struct DnsSdBroadcast::Impl {
    QtAvahiPoll poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    DnsSdService service;
    DnsSdCompletion pendingStart;

    ~Impl() { release(); }

    void release() {
        if (group != nullptr)
            avahi_entry_group_free(group);
        if (client != nullptr)
            avahi_client_free(client);
        group = nullptr;
        client = nullptr;
    }

    // Only the first answer counts: later events of a published service are not reported.
    void answerStart(std::optional<Error> error) {
        if (auto done = std::exchange(pendingStart, nullptr))
            done(std::move(error));
    }

    void fail(int avahiError) { answerStart(Error(avahi_strerror(avahiError))); }

    // Called with the daemon running, first or again after it renamed the host.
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
        int result = avahi_entry_group_add_service_strlst(
            group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, service.name.c_str(),
            service.type.c_str(), nullptr, nullptr, service.port, txt);
        avahi_string_list_free(txt);
        if (result >= 0)
            result = avahi_entry_group_commit(group);
        if (result < 0)
            fail(result);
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
            self->fail(avahi_client_errno(stateClient));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void onGroupState(AvahiEntryGroup* stateGroup, AvahiEntryGroupState state,
                             void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->answerStart(std::nullopt);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->fail(AVAHI_ERR_COLLISION);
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

void DnsSdBroadcast::start(const DnsSdService& service, DnsSdCompletion done) {
    _impl->service = service;
    _impl->pendingStart = std::move(done);
    int error = 0;
    // The client reports its first state from inside this call.
    _impl->client = avahi_client_new(_impl->poll.api(), AvahiClientFlags{}, Impl::onClientState,
                                     _impl.get(), &error);
    if (_impl->client == nullptr)
        _impl->fail(error);
}

void DnsSdBroadcast::stop(DnsSdCompletion done) {
    // Freeing the group is a call the daemon answers; it then sends the goodbye packets.
    _impl->release();
    done(std::nullopt);
}

} // namespace zandivo::platform
