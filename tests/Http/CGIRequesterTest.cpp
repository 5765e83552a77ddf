#include "Http/CGIRequester.h"

#include <atomic>
#include <thread>

#include "Config/GlobalConfig.h"
#include "publiclib/squeue.h"
#include "tests/Http/HttpFixture.h"

namespace vexp2p {
namespace {

using namespace std::chrono_literals;
using support::WaitUntil;
using Result = CGIRequester::Result;

constexpr int kPatienceMs = 600'000;

class CGIRequesterTest : public support::HttpFixture {
protected:
    ~CGIRequesterTest() override { EXPECT_EQ(m_results.size(), 0u) << "a request completed twice"; }

    Result Completion() {
        EXPECT_TRUE(WaitUntil([&] { return m_results.size() > 0; }));
        WaitForNoConnections();
        return m_results.pop_front().value_or(Result{CgiError::NoData});
    }

    publiclib::squeue<Result> m_results;
    CGIRequester m_cgi{[this](CgiError err, std::string_view body, const tagElapseStats&) {
        m_results.push_back({err, std::string(body)});
    }};
};

TEST_F(CGIRequesterTest, BothFormsEndOnceWithTheBodyOrTheReason) {
    const auto raw = [](std::vector<std::string> parts) {
        return [parts](Exchange& x) {
            for (const std::string& part : parts) {
                x.Send(part);
                x.Pause();
            }
            x.Close();
        };
    };
    const auto redirectOnce = [&](Exchange& x) {
        x.request.path == "/new" ? x.Reply(200, "hello") : x.Redirect(m_server.Url("/new"));
    };
    const std::string head = Exchange::Head(200, "Content-Length: 5\r\n");
    const struct {
        const char* name;
        testbed::ScriptedHttpServer::Handler handler;
        CgiError error;
        int requests = 1;
        CgiError blockingError = error;
    } cases[] = {
        {"closes after the body", raw({head + "hello"}), CgiError::None},
        {"in parts", raw({head.substr(0, 20), head.substr(20) + "he", "llo"}), CgiError::None},
        {"excess", raw({head + "hello, again"}), CgiError::None},
        {"redirect", redirectOnce, CgiError::None, 2},
        {"redirect loop", [&](Exchange& x) { x.Redirect(m_server.Url("/")); }, CgiError::TooManyRedirects, 10},
        {"no location", [](Exchange& x) { x.Reply(302); }, CgiError::BadLocation},
        {"404, then more", raw({Exchange::Head(404, "Content-Length: 5\r\n"), "hello"}), CgiError::OtherStatus},
        {"no status", raw({"garbage\r\n\r\n"}), CgiError::NoStatus},
        {"no length", raw({Exchange::Head(200, "") + "hello"}), CgiError::NoContentLength},
        {"closes", raw({}), CgiError::Closed, 3},
        {"cuts the body", raw({head + "he"}), CgiError::Closed, 3},
        {"resets", [](Exchange& x) { x.Reset(); }, CgiError::SocketError, 3, CgiError::RecvFailed},
        {"long body", [](Exchange& x) { x.Reply(200, std::string(40'000, 'x')); }, CgiError::ReplyTooLong, 1,
         CgiError::BodyTooLong},
        {"long head", raw({std::string(40'000, 'x')}), CgiError::ReplyTooLong, 1, CgiError::HeadTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = c.error == CgiError::None ? "hello" : "";
        m_server.SetHandler(c.handler);
        const int before = m_server.CountRequests();

        m_cgi.Go(m_server.Url("/"));
        const Result result = Completion();
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.body, body);
        EXPECT_EQ(m_server.CountRequests() - before, c.requests);

        const Result blocking = CGIRequester::GetCGIResult(m_server.Url("/"), 5, kPatienceMs);
        EXPECT_EQ(blocking.error, c.blockingError);
        EXPECT_EQ(blocking.body, body);
    }
}

// A valid head, then a byte now and then, never silent for long: the request ends at its deadline as a time-out, and
// the next one goes ahead. Real time, because the pace of the bytes must match the client's reading.
TEST_F(CGIRequesterTest, AServerThatTricklesIsCutOffAtTheDeadline) {
    constexpr auto kPause = 500ms;
    std::atomic<int> trickled = 0;
    m_server.SetHandler([&](Exchange& x) {
        x.Send(Exchange::Head(200, "Content-Length: 20000\r\n"));
        x.WaitUntil([&] {
            std::this_thread::sleep_for(kPause);
            x.Send("x");
            ++trickled;
            return m_results.size() > 0;
        });
        x.Close();
    });
    m_cgi.Go(m_server.Url("/"));
    EXPECT_EQ(Completion().error, CgiError::NoData);
    EXPECT_EQ(m_server.CountRequests(), 1);
    EXPECT_LT(trickled.load() * kPause, 2 * std::chrono::milliseconds(CGIRequester::kDeadlineMs))
        << "it went on and on";

    m_server.SetHandler([](Exchange& x) { x.Reply(200, "hello"); });
    m_cgi.Go(m_server.Url("/"));
    EXPECT_EQ(Completion().body, "hello");
}

TEST_F(CGIRequesterTest, BothFormsFailWhenTheServerCannotBeReached) {
    BreakDns();
    const std::tuple<std::string, testing::Matcher<CgiError>> cases[] = {
        {"https://127.0.0.1/", CgiError::BadUrl},
        {"http://service.invalid/", CgiError::DnsFailed},
        {RefusedUrl(), testing::AnyOf(CgiError::ConnectFailed, CgiError::SendFailed)},
    };
    for (const auto& [url, error] : cases) {
        m_cgi.Go(url);
        EXPECT_THAT(Completion().error, error) << url;
        EXPECT_THAT(CGIRequester::GetCGIResult(url, 0, kPatienceMs).error, error) << url;
    }
    m_cgi.Go("http:///no-host");
    EXPECT_EQ(Completion().error, CgiError::BadUrl);
}

TEST_F(CGIRequesterTest, TriesASilentServerThreeTimes) {
    m_cgi.Go(m_server.Url("/"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        WaitForRequests(attempt);
        Advance(CGIRequester::kTimeoutMs);
    }
    EXPECT_EQ(Completion().error, CgiError::RecvFailed);
    EXPECT_EQ(m_server.CountRequests(), 3);
}

TEST_F(CGIRequesterTest, TheBlockingFormGivesUpOnAServerThatDripsBytes) {
    m_server.SetHandler([](Exchange& x) {
        x.WaitUntil([&] {
            Advance(kPatienceMs * 2 / 3);
            x.Send("H");
            return false;
        });
    });
    EXPECT_EQ(CGIRequester::GetCGIResult(m_server.Url("/"), 0, kPatienceMs).error, CgiError::NoData);
}

}  // namespace
}  // namespace vexp2p
