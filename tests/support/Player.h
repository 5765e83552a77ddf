#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "publiclib/Text.h"
#include "tests/support/Support.h"

// One raw connection to the local server, so that a test sees its bytes exactly as they are sent.
class Player {
public:
    Player() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit Player(uint16_t port) : Player() { Connect({support::kLoopback, port}); }

    bool Connect(publiclib::Endpoint server) {
        const sockaddr_in address = publiclib::ToSockaddr(server);
        return ::connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    // `headers` are whole lines.
    static std::string Get(const std::string& target, const std::string& headers = "") {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    }

    // The port of this end, by which the server's lines name it.
    uint16_t LocalPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void Send(std::string_view bytes) { ::send(m_socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void HangUp() { m_socket.Close(); }
    // Hangs up with a reset, which the server cannot take for a player that only stopped sending.
    void Reset() {
        const linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        m_socket.Close();
    }
    // Sends nothing more, as some HTTP/1.0 clients do once their request is out, and still reads.
    void StopSending() { ::shutdown(m_socket.Get(), SHUT_WR); }

    // These three give less when the server closes first, and end with "<silence>" when it neither sends nor closes.
    std::string Read(size_t count) {
        while (m_input.size() < count && Receive()) {
        }
        std::string bytes = m_input.substr(0, count);
        m_input.erase(0, count);
        return bytes;
    }
    std::string ReadHead() {
        while (m_input.find("\r\n\r\n") == std::string::npos) {
            if (!Receive()) {
                return std::exchange(m_input, {});
            }
        }
        return Read(m_input.find("\r\n\r\n") + 4);
    }
    std::string ReadToEnd() { return Read(std::string::npos); }

    // Head and body.
    std::string ReadReply() {
        const std::string head = ReadHead();
        return head + Read(ContentLength(head));
    }
    std::string ReadBody() { return Read(ContentLength(ReadHead())); }

    static size_t ContentLength(std::string_view head) {
        constexpr std::string_view kName = "Content-Length: ";
        const size_t position = head.find(kName);
        return position != std::string::npos ? publiclib::ToInt(head.substr(position + kName.size())) : 0;
    }

private:
    bool Receive() {
        constexpr int kPatienceMs = 30'000;
        if (publiclib::WaitFor(m_socket, POLLIN, kPatienceMs) == 0) {
            m_input += "<silence>";
            return false;
        }
        char bytes[64 * 1024];
        const ssize_t count = ::recv(m_socket.Get(), bytes, sizeof bytes, 0);
        m_input.append(bytes, std::max<ssize_t>(count, 0));
        return count > 0;
    }

    publiclib::Descriptor m_socket;
    std::string m_input;
};
