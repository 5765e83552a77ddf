#include "publiclib/Console.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "tests/support/StandardOutputRedirect.h"

namespace publiclib {
namespace {

void Fill(int writer) {
    const int flags = fcntl(writer, F_GETFL);
    fcntl(writer, F_SETFL, flags | O_NONBLOCK);
    for (const char filler = '\0'; write(writer, &filler, 1) == 1;) {
    }
    fcntl(writer, F_SETFL, flags);  // blocking, as a host leaves its standard output
}

std::string Drain(int reader) {
    fcntl(reader, F_SETFL, O_NONBLOCK);
    std::string text;
    char bytes[4096];
    for (ssize_t count; (count = read(reader, bytes, sizeof bytes)) > 0;) {
        text.append(bytes, static_cast<size_t>(count));
    }
    std::erase(text, '\0');
    return text;
}

TEST(Print, WritesAWholeLineWhereThereIsRoomAndOtherwiseDropsIt) {
    const struct {
        const char* output;
        bool isSocket, isFull, isUnread;
        std::string written;
    } cases[] = {
        {"pipe", false, false, false, "line 7\n"},
        {"full pipe", false, true, false, ""},
        {"pipe that nobody reads any more", false, false, true, ""},
        {"socket", true, false, false, "line 7\n"},
        {"full socket", true, true, false, ""},
    };
    for (const auto& c : cases) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(c.isSocket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC), 0);
        if (c.isFull) {
            Fill(ends[1]);
        }
        if (c.isUnread) {
            close(std::exchange(ends[0], -1));
        }
        int flagsBefore = 0;
        int flagsAfter = 0;
        {
            const StandardOutputRedirect redirected(ends[1]);
            flagsBefore = fcntl(STDOUT_FILENO, F_GETFL);
            Print("line %d\n", 7);  // returns, and the process lives on
            flagsAfter = fcntl(STDOUT_FILENO, F_GETFL);
        }
        EXPECT_EQ(flagsAfter, flagsBefore) << c.output;
        if (ends[0] >= 0) {
            EXPECT_EQ(Drain(ends[0]), c.written) << c.output;
            close(ends[0]);
        }
    }
}

}  // namespace
}  // namespace publiclib
