#include "Http/HttpDownloader.h"

#include <poll.h>
#include <sys/socket.h>

#include "Config/GlobalConfig.h"
#include "publiclib/SimpleSocket.h"
#include "publiclib/squeue.h"
#include "tests/Http/HttpFixture.h"

namespace vexp2p {
namespace {

using support::WaitUntil;
using testbed::ScriptedHttpServer;
using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr int kPatienceMs = 600'000;  // only a moved clock gets there
constexpr int64_t kCtx = 42;
const std::string kFile = support::RandomBytes(100'000);

// Checks every byte against its place in kFile.
class HttpDownloaderTest : public support::HttpFixture, public HttpListener {
protected:
    ~HttpDownloaderTest() override { EXPECT_EQ(m_results.size(), 0u) << "a request ended twice"; }

    bool OnHttpFileSize(const HttpResult& request, int64_t fileSize) override {
        EXPECT_EQ(request.ctx, kCtx);
        m_fileSize = fileSize;
        return m_accept;
    }

    void OnHttpDataRecv(int id, int64_t ctx, int64_t offset, std::string_view data) override {
        if (m_outOfMemory) {
            throw std::bad_alloc();
        }
        EXPECT_EQ(id, 1);
        EXPECT_EQ(ctx, kCtx);
        EXPECT_TRUE(data == kFile.substr(offset, data.size())) << "wrong bytes at " << offset;
        m_bytes += data.size();
    }

    void OnHttpComplete(const HttpResult& result) override {
        EXPECT_EQ(result.error, HttpError::None);
        m_results.push_back(result);
    }

    void OnHttpFailed(const HttpResult& result) override {
        EXPECT_NE(result.error, HttpError::None);
        m_results.push_back(result);
    }

    HttpError Send(const std::string& url, int64_t from = 0, int64_t to = -1, bool keepAlive = true) {
        return m_downloader.SendRequest(kCtx, url, from, to, kPatienceMs, keepAlive);
    }

    HttpResult Result() {
        EXPECT_TRUE(WaitUntil([&] { return m_results.size() > 0; }));
        return m_results.pop_front().value_or(HttpResult{.error = HttpError::Busy});
    }

    HttpResult Fetch(int64_t from = 0, int64_t to = -1, bool keepAlive = true) {
        EXPECT_EQ(Send(m_server.Url("/a/1.ts?x=1"), from, to, keepAlive), HttpError::None);
        return Result();
    }

    std::vector<int> Connections() const {
        std::vector<int> connections;
        for (const auto& request : m_server.Requests()) {
            connections.push_back(request.connection);
        }
        return connections;
    }

    static void ServeFile(Exchange& x) { x.Serve(kFile); }

    std::atomic<bool> m_accept = true;
    std::atomic<bool> m_outOfMemory = false;
    std::atomic<int64_t> m_fileSize = 0;
    std::atomic<size_t> m_bytes = 0;
    publiclib::squeue<HttpResult> m_results;
    HttpDownloader m_downloader{this, 1};
};

TEST_F(HttpDownloaderTest, FetchesRangesOverOneLink) {
    m_server.SetHandler(ServeFile);
    const HttpResult first = Fetch(2048, 5119);
    EXPECT_EQ(first.error, HttpError::None);
    EXPECT_EQ(first.httpStatus, 206);
    EXPECT_EQ(first.downloaded, 3072);
    EXPECT_TRUE(first.keepAlive);
    EXPECT_EQ(m_fileSize, 100'000);

    Advance(2 * kPatienceMs);  // an idle link does not time out
    const HttpResult second = Fetch(2048, -1);
    EXPECT_EQ(second.downloaded, 100'000 - 2048);
    EXPECT_EQ(second.server, m_server.Address());

    EXPECT_EQ(Fetch(-1, -1, false).downloaded, 100'000);
    WaitForNoConnections();

    const auto requests = m_server.Requests();
    EXPECT_THAT(Connections(), ElementsAre(0, 0, 0));
    EXPECT_EQ(requests[0].head,
              "GET /a/1.ts?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98) sorvane1.2.9.110\r\n"
              "Accept: */*\r\nRange: bytes=2048-5119\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_THAT(requests[1].head, HasSubstr("\r\nRange: bytes=2048-\r\n"));
    EXPECT_THAT(requests[2].head, HasSubstr("\r\nAccept: */*\r\nConnection: close\r\n\r\n"));
}

TEST_F(HttpDownloaderTest, GivesOnlyRightBytesWhateverTheServerDoes) {
    const auto raw = [](std::string bytes) {
        return [bytes](Exchange& x) {
            x.Send(bytes);
            x.Close();
        };
    };
    const auto splitHead = [](Exchange& x) {
        for (const char* part : {"HTTP/1.1 2", "00 OK\r\nContent-Length: 100000\r\n\r", "\n"}) {
            x.Send(part);
            x.Pause();
        }
        x.Send(kFile);
    };
    const struct {
        const char* name;
        ScriptedHttpServer::Handler handler;
        HttpError error;
        int64_t downloaded = 0;
    } cases[] = {
        {"split head", splitHead, HttpError::None, 100'000},
        {"range ignored", [](Exchange& x) { x.Reply(200, kFile); }, HttpError::None, 100'000},
        {"wider range", [](Exchange& x) { x.ServeRange(kFile, 1000, 9215); }, HttpError::None, 8192},
        {"other range", [](Exchange& x) { x.ServeRange(kFile, 0, 1023); }, HttpError::BadReply, 1024},
        {"chunked", [](Exchange& x) { x.ReplyChunked(kFile, 777); }, HttpError::None, 100'000},
        {"cut body", [](Exchange& x) { x.ServeCut(kFile, 1500); }, HttpError::ClosedEarly, 1024},
        {"no length", raw(Exchange::Head(200, "") + kFile.substr(0, 2500)), HttpError::ClosedEarly, 2500},
        {"range not named", [](Exchange& x) { x.Reply(206, kFile.substr(2048, 3072)); }, HttpError::BadReply},
        {"bad chunks", raw(Exchange::Head(200, "Transfer-Encoding: chunked\r\n") + "zz\r\n"), HttpError::BadReply},
        {"2 GiB", raw(Exchange::Head(200, "Content-Length: 2147483648\r\n")), HttpError::NoMemory},
        {"cut head", raw("HTTP/1.1 200 OK\r\n"), HttpError::ClosedEarly},
        {"no status", raw("garbage\r\n\r\n"), HttpError::NoStatus},
        {"endless head", raw("HTTP/1.1 200 OK\r\nX: " + std::string(40'000, 'x')), HttpError::NoStatus},
        {"reset", [](Exchange& x) { x.Reset(); }, HttpError::SocketError},
        {"404", [](Exchange& x) { x.Reply(404, "gone"); }, HttpError::NotFound},
        {"500", [](Exchange& x) { x.Reply(500, "oops"); }, HttpError::OtherStatus},
        {"no location", [](Exchange& x) { x.Reply(301); }, HttpError::BadLocation},
        {"https location", [](Exchange& x) { x.Redirect("https://127.0.0.1/a"); }, HttpError::BadLocation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetHandler(c.handler);
        m_bytes = 0;
        const HttpResult result = Fetch(2048, 5119);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.downloaded, c.downloaded);
        EXPECT_EQ(m_bytes, static_cast<size_t>(c.downloaded));
        EXPECT_FALSE(m_downloader.IsBusy());
        if (c.error != HttpError::None) {
            WaitForNoConnections();
        }
        m_downloader.Close();
    }
}

TEST_F(HttpDownloaderTest, ReportsTheServersOwnErrorNumber) {
    m_server.SetHandler([](Exchange& x) { x.Reply(403, "", "Error: -77\r\n"); });
    const HttpResult result = Fetch();
    EXPECT_EQ(result.error, HttpError::Forbidden);
    EXPECT_EQ(result.httpStatus, 403);
    EXPECT_EQ(result.serverError, -77);
}

TEST_F(HttpDownloaderTest, DropsALinkThatCannotCarryAnotherRequest) {
    const std::string good = Exchange::Head(200, "Content-Length: 1024\r\n") + kFile.substr(0, 1024);
    const std::string forged = Exchange::Head(200, "Content-Length: 5\r\n") + "wrong";
    const auto afterCompletion = [&](std::function<void(Exchange&)> then) {
        return [&, then](Exchange& x) {
            x.Send(good);
            x.WaitUntil([&] { return !m_downloader.IsBusy(); });
            then(x);
        };
    };
    const ScriptedHttpServer::Handler handlers[] = {
        [&](Exchange& x) { x.Send(good + forged); },
        afterCompletion([&](Exchange& x) { x.Send(forged); }),
        afterCompletion([](Exchange& x) { x.Close(); }),
        afterCompletion([](Exchange& x) { x.Reset(); }),
        [](Exchange& x) { x.Reply(200, kFile.substr(0, 1024), "Connection: close\r\n"); },
    };
    for (const auto& handler : handlers) {
        m_server.SetHandler(handler);
        EXPECT_EQ(Fetch().error, HttpError::None);
        WaitForNoConnections();
    }
    EXPECT_THAT(Connections(), ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(HttpDownloaderTest, AsksOnceMoreWhenAKeptLinkDiesBeforeItsReply) {
    m_server.SetHandler([](Exchange& x) {
        switch (x.request.index) {
            case 1:
            case 3:
            case 4:
                return x.Close();
            case 6:
                return x.ServeCut(kFile, 1024);
            default:
                return x.Serve(kFile);
        }
    });
    EXPECT_EQ(Fetch().error, HttpError::None);
    EXPECT_EQ(Fetch().error, HttpError::None);
    EXPECT_EQ(Fetch().error, HttpError::ClosedEarly);  // the new link dies too
    EXPECT_EQ(Fetch().error, HttpError::None);
    EXPECT_EQ(Fetch().error, HttpError::ClosedEarly);  // the reply had begun
    EXPECT_THAT(Connections(), ElementsAre(0, 0, 1, 1, 2, 3, 3));
}

TEST_F(HttpDownloaderTest, FollowsRedirectsUpToTheLimit) {
    const ScriptedHttpServer other(ServeFile);
    const std::string port = std::to_string(other.Address().port);
    m_server.SetHandler([&](Exchange& x) { x.Redirect("http://localhost:" + port + "/b/2.ts"); });
    const HttpResult result = Fetch(1024, 2047);
    EXPECT_EQ(result.downloaded, 1024);
    EXPECT_EQ(result.source.path, "/b/2.ts");
    EXPECT_EQ(result.server, other.Address());
    EXPECT_THAT(other.Requests().at(0).head, HasSubstr("GET /b/2.ts HTTP/1.1\r\nHost: localhost\r\n"));

    m_server.SetHandler([&](Exchange& x) { x.Redirect(m_server.Url("/again")); });
    EXPECT_EQ(Fetch().error, HttpError::TooManyRedirects);
    EXPECT_EQ(m_server.CountRequests(), 1 + GlobalConfig::HttpMaxRedirectTimes);

    BreakDns();
    m_server.SetHandler([](Exchange& x) { x.Redirect("http://cdn.invalid/"); });
    EXPECT_EQ(Fetch().error, HttpError::DnsFailed);
}

TEST_F(HttpDownloaderTest, FailsWhenTheServerCannotBeReached) {
    EXPECT_EQ(Send("https://127.0.0.1/a"), HttpError::BadUrl);
    EXPECT_EQ(m_results.size(), 0u);

    Send(RefusedUrl());
    EXPECT_THAT(Result().error, AnyOf(HttpError::SendFailed, HttpError::ConnectFailed, HttpError::SocketError));

    BreakDns();
    EXPECT_EQ(Send("http://cdn.invalid/a"), HttpError::DnsFailed);
    EXPECT_EQ(Result().error, HttpError::DnsFailed);

    // A listener whose backlog is full leaves further connects unanswered.
    const publiclib::Descriptor deaf = publiclib::OpenTcpSocket();
    ASSERT_TRUE(publiclib::Bind(deaf, {support::kLoopback, 0}) && listen(deaf.Get(), 0) == 0);
    const publiclib::Endpoint address = publiclib::GetLocalEndpoint(deaf);
    publiclib::SimpleSocket filler;
    ASSERT_TRUE(filler.Create(publiclib::SimpleSocket::Type::Stream) && filler.Connect(address, kPatienceMs));
    ASSERT_GT(publiclib::WaitFor(deaf, POLLIN, kPatienceMs), 0);
    ASSERT_EQ(Send("http://127.0.0.1:" + std::to_string(address.port) + "/"), HttpError::None);
    Advance(kPatienceMs);
    EXPECT_EQ(Result().error, HttpError::ConnectTimeout);
}

TEST_F(HttpDownloaderTest, TimesOutOnAStalledBodyAndTakesNoSecondRequestMeanwhile) {
    m_server.SetHandler(
        [](Exchange& x) { x.Send(Exchange::Head(200, "Content-Length: 100000\r\n") + kFile.substr(0, 1024)); });
    ASSERT_EQ(Send(m_server.Url("/a")), HttpError::None);
    EXPECT_EQ(m_downloader.SendRequest(m_server.Url("/b"), kPatienceMs, true), HttpError::Busy);
    ASSERT_TRUE(WaitUntil([&] { return m_bytes == 1024; }));

    Advance(kPatienceMs);
    const HttpResult result = Result();
    EXPECT_EQ(result.error, HttpError::RecvTimeout);
    EXPECT_EQ(result.ctx, kCtx);
    EXPECT_EQ(result.downloaded, 1024);
    EXPECT_GE(result.elapsedMs, kPatienceMs);
}

TEST_F(HttpDownloaderTest, ARefusedReplyStaysSilentAndBusyUntilClosed) {
    m_server.SetHandler(ServeFile);
    m_accept = false;
    ASSERT_EQ(Send(m_server.Url("/a"), 1024, 9999), HttpError::None);
    WaitForRequests(1);
    WaitForNoConnections();
    EXPECT_EQ(m_bytes, 0u);
    EXPECT_TRUE(m_downloader.IsBusy());

    m_downloader.Close();
    m_accept = true;
    EXPECT_EQ(Fetch().downloaded, 100'000);
}

TEST_F(HttpDownloaderTest, FailsWhenTheListenerRunsOutOfMemory) {
    m_server.SetHandler(ServeFile);
    m_outOfMemory = true;
    EXPECT_EQ(Fetch().error, HttpError::NoMemory);

    // Also for the last bytes of a reply that only its close ends, which are handed on when the server closes.
    m_server.SetHandler([](Exchange& x) {
        x.Send(Exchange::Head(200, "") + kFile.substr(0, 500));
        x.Close();
    });
    EXPECT_EQ(Fetch().error, HttpError::NoMemory);
}

TEST_F(HttpDownloaderTest, CanBeDestroyedAtAnyMomentOfATransfer) {
    m_server.SetHandler(ServeFile);
    for (int round = 0; round < 50; ++round) {
        HttpDownloader downloader(this, 1);
        downloader.SendRequest(kCtx, m_server.Url("/a"), 0, -1, kPatienceMs, true);
        std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
    }
    WaitForNoConnections();
    m_results.clear();
}

}  // namespace
}  // namespace vexp2p
