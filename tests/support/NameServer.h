// The system resolver's name server, of the test's own: /etc/resolv.conf is bound over, in a mount namespace of the
// calling thread's own, with a file that names 127.0.0.1, and /etc/hosts with the test's hosts. The thread, and the
// threads and processes that it starts from then on, see it; nothing else of the machine does, and it stays so until
// the process ends. Make it inside a network namespace of the test's (support::Namespace::Scope), where port 53 of the
// loopback is free.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <stdexcept>
#include <string>

#include "publiclib/Socket.h"
#include "tests/support/Support.h"

namespace support {

class NameServer {
public:
    // Silent takes every query and answers none, as a name server behind a broken link; Absent has no server at all,
    // so that every query is refused at once, as a name that does not exist.
    enum class Kind { Silent, Absent };

    static constexpr uint16_t kPort = 53;

    // `hosts` is the hosts file that is read first, as "127.0.0.1 tracker.test" lines.
    explicit NameServer(Kind kind, const std::string& hosts = "127.0.0.1 localhost\n") {
        WriteFile(m_files / "resolv.conf", "nameserver 127.0.0.1\n");
        WriteFile(m_files / "hosts", hosts);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((m_files / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
            mount((m_files / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            throw std::runtime_error("cannot bind a resolv.conf and a hosts file of the test's own");
        }
        if (kind == Kind::Silent) {
            m_socket = publiclib::OpenUdpSocket();
            if (!m_socket || !publiclib::Bind(m_socket, {kLoopback, kPort})) {
                throw std::runtime_error("cannot take port 53 of the loopback");
            }
        }
    }

private:
    const TempDir m_files;
    publiclib::Descriptor m_socket;  // never read: the queries wait there until they are dropped
};

}  // namespace support
