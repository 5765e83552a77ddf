// Reads the input as every wire record. Whatever is accepted must survive being written and read again.
#include <cstdlib>

#include "protocol/DebugInfo.h"
#include "protocol/PeerProtocol.h"
#include "protocol/PunchProtocol.h"
#include "protocol/TorrentProtocol.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/UptestProtocol.h"

namespace {

// The input is not compared with the written bytes, because a record may be accepted in a form
// other than the one it is written in. What must hold is that the written form is stable: reading
// it and writing it again gives the same bytes.
template <class Record>
void RoundTrip(std::string_view input) {
    // Refusing the input is a valid outcome, so nothing is checked then.
    if (const auto record = vorl::Decode<Record>(input)) {
        const std::string written = vorl::Encode(*record);
        // The encoder's own output must be accepted. If it is not, the exception leaves the fuzzer
        // uncaught and ends the run.
        if (vorl::Encode(vorl::DecodeOrThrow<Record>(written)) != written) {
            std::abort();
        }
    }
}

// The fold over the comma runs the record types from left to right, each on the whole input.
template <class... Records>
void RoundTripEach(std::string_view input) {
    (RoundTrip<Records>(input), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace peer = PeerProtocol;
    namespace punch = vexp2p::PunchProtocol;
    namespace tracker = p2p_server;
    namespace uptest = uptest_server;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // No byte of the input selects a type, so a single input may be accepted as several records
    // and is checked as each of them.
    RoundTripEach<peer::HelloReq, peer::HelloRsp, peer::BitmapReq, peer::BitmapRsp, peer::DataReq, peer::DataRsp,
                  peer::ByeReq>(input);
    RoundTripEach<punch::LoginReq, punch::HeartBeatReq, punch::AddressRsp, punch::RelayDataReq, punch::RelayDataRsp>(
        input);
    RoundTripEach<tracker::LoginRequest, tracker::LoginResponse, tracker::LogoutRequest, tracker::HeartBeatRequest,
                  tracker::HeartBeatResponse, tracker::ReportResourceRequest, tracker::ReportResourceResponse,
                  tracker::QrySeedRequest, tracker::QrySeedResponse>(input);
    RoundTripEach<uptest::ServerLoginRequest, uptest::ServerLoginResponse, uptest::UploadData, uptest::UploadResult>(
        input);
    RoundTripEach<zkr_read_write::HlsGetTorrentReq, zkr_read_write::HlsGetTorrentResp, videocomm::VideoCommHeader,
                  DebugInfo::PieceInfo>(input);
    return 0;
}
