#pragma once

#include <optional>

#include "publiclib/UdpService.h"

namespace publiclib {

// Forwards the datagrams of one sender to a member function of its owner, on the UDP thread with the service lock
// held. Create, Close and the destructor take that lock; the owner serialises them with Send and GetEndpoint.
template <class T>
class UdpSession final : public IUdpSession {
public:
    using Receive = void (T::*)(std::string_view data, Endpoint from);
    using Error = void (T::*)(int err);

    UdpSession(T* owner, Receive receive, Error error = nullptr) : m_owner(owner), m_receive(receive), m_error(error) {}
    ~UdpSession() { Close(); }
    UdpSession(const UdpSession&) = delete;
    UdpSession& operator=(const UdpSession&) = delete;

    // Registers the session for `remote` (kCatchAllKey for everybody else), in place of its earlier key.
    void Create(Endpoint remote) {
        if (m_key != remote) {
            Close();
        }
        m_key = remote;
        m_service->AddUdpSession(remote, this);
    }

    void Close() {
        if (m_key) {
            m_service->DelUdpSession(*m_key, this);
            m_key.reset();
        }
    }

    // 0:0 while not registered.
    Endpoint GetEndpoint() const { return m_key.value_or(Endpoint{}); }

    int Send(std::string_view data) const { return m_service->SendTo(data, GetEndpoint()); }

private:
    void OnRecvFrom(std::string_view data, Endpoint from) override { (m_owner->*m_receive)(data, from); }

    void OnError(int err) override {
        if (m_error != nullptr) {
            (m_owner->*m_error)(err);
        }
    }

    UdpService* const m_service = GetInstance<UdpService>();
    T* const m_owner;
    const Receive m_receive;
    const Error m_error;
    std::optional<tagSessionKey> m_key;
};

}  // namespace publiclib
