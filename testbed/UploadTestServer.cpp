#include "testbed/UploadTestServer.h"

namespace testbed {

UploadTestServer::UploadTestServer(const Script& script, publiclib::Endpoint local)
    : m_script(script),
      m_server(local, [this](const videocomm::VideoCommHeader& frame, int /*connection*/) { return OnFrame(frame); }) {}

std::string UploadTestServer::Settings() const {
    return JoinSettings({R"("UploadTestEnable":true)", HostSetting("UploadTestHost", m_server.Address().ip),
                         Setting("UploadTestPort", m_server.Address().port)});
}

UploadTestServer::Seen UploadTestServer::GetSeen() const {
    const std::lock_guard lock(m_mutex);
    return m_seen;
}

std::string UploadTestServer::OnFrame(const videocomm::VideoCommHeader& frame) {
    const videocomm::HBasicInfo basic{.command = frame.basic.command};
    const std::lock_guard lock(m_mutex);
    if (basic.command == videocomm::Command::UptestLogin) {
        ++m_seen.logins;
        return videocomm::BuildFrame(basic, m_script.login).value_or("");
    }
    const auto data = vorl::Decode<uptest_server::UploadData>(frame.body).value_or(uptest_server::UploadData{});
    m_seen.fillerBytes += std::ssize(data.filler);
    m_seen.uinOfData = frame.basic.uin;
    return data.isLast ? videocomm::BuildFrame(basic, m_script.result).value_or("") : "";
}

}  // namespace testbed
