#pragma once

#include <span>
#include <string_view>

#include "publiclib/Socket.h"

namespace publiclib {

// A non-blocking socket with bounded waits, for request-and-reply exchanges on the caller's thread. One thread at a
// time.
class SimpleSocket {
public:
    enum class Type { Stream = 1, Datagram = 2 };

    // Closes the old socket and opens a new one.
    bool Create(Type type);
    void Close();
    bool EnableBroadcast();

    // Waits up to `ms`. A datagram socket counts as connected from the start.
    bool Connect(Endpoint remote, int ms);

    bool IsOpen() const { return static_cast<bool>(m_socket); }
    bool IsConnected() const { return m_connected; }
    bool IsReadable(int ms) const;

    // Sends what the socket takes without waiting and answers that count; -1 without a socket.
    int Send(std::string_view data);

    // The bytes received, 0 when the peer has closed, -1 on failure or when nothing is there.
    int Recv(std::span<char> buffer);

    int SendTo(std::string_view data, Endpoint to) { return SendDatagram(m_socket, data, to); }
    int RecvFrom(std::span<char> buffer, Endpoint& from) { return ReceiveDatagram(m_socket, buffer, from); }

private:
    Descriptor m_socket;
    Type m_type = Type::Stream;
    bool m_connected = false;
};

}  // namespace publiclib
