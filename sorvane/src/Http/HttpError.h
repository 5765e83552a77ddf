#pragma once

namespace vexp2p {

// Why a download from the CDN failed. The numbers reach the application and the report collector.
enum class HttpError {
    None = 0,
    BadUrl = 0x10501,
    DnsFailed = 0x10502,
    NoSocket = 0x10503,
    ConnectFailed = 0x10504,
    ConnectTimeout = 0x10505,
    SendFailed = 0x10506,
    NoMemory = 0x10507,  // also a body above the size limit
    RecvTimeout = 0x10509,
    NoStatus = 0x1050C,  // also a head that does not end
    BadLocation = 0x1050F,
    OtherStatus = 0x10510,
    ClosedEarly = 0x10512,
    SocketError = 0x10513,
    NotFound = 0x10516,
    Busy = 0x10519,
    SizeChanged = 0x1051A,  // found by the listener, never by the downloader
    Forbidden = 0x1051B,
    TooManyRedirects = 0x1051C,
    BadReply = 0x1051D,  // its length, range or framing makes no sense, or it lacks what was asked for
};

// The server will not give this resource, however often it is asked.
constexpr bool IsRefusal(HttpError err) {
    return err == HttpError::NotFound || err == HttpError::Forbidden;
}

}  // namespace vexp2p
