#pragma once

#include <cstdint>
#include <string_view>

#include "Utils/DataBuffer.h"
#include "Utils/HttpHelper.h"

namespace vexp2p {

// Why a request to a service failed. The numbers reach the report collector.
enum class CgiError {
    None = 0,
    BadUrl = 4609,
    DnsFailed = 4610,
    NoSocket = 4611,
    ConnectFailed = 4612,
    SendFailed = 4614,
    NoMemory = 4615,
    RecvFailed = 4616,
    NoData = 4617,
    BodyTooLong = 4618,
    HeadTooLong = 4619,
    NoStatus = 4620,
    NoContentLength = 4621,
    BadLocation = 4622,
    OtherStatus = 4623,
    ReplyTooLong = 4624,
    Closed = 4625,
    SocketError = 4626,
    TooManyRedirects = 4627,
};

// Collects a service's short reply, head and body, from any number of reads. The caller bounds its size.
class CgiReply {
public:
    enum class State { WaitingForHead, WaitingForBody, Complete, Redirected, Failed };

    // Call it only while the reply is waiting.
    State Feed(std::string_view data);

    State GetState() const { return m_state; }
    size_t Size() const { return m_received.Size(); }

    // From WaitingForBody on.
    int64_t ContentLength() const { return m_contentLength; }
    // Each has its value in one state: Complete, Redirected, Failed.
    std::string_view Body() const;
    const HttpHelper::Url& Location() const { return m_location; }
    CgiError Error() const { return m_error; }

private:
    State HandleHttpHeader(std::string_view head);
    State Fail(CgiError err);

    State m_state = State::WaitingForHead;
    DataBuffer m_received;
    size_t m_headLength = 0;
    int64_t m_contentLength = 0;
    HttpHelper::Url m_location;
    CgiError m_error = CgiError::None;
};

}  // namespace vexp2p
