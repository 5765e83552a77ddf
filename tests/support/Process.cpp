/*
 * Starts a program with its input on a socket and its output and errors in files, and follows it
 * to its end. m_status is empty until Wait reaps the child; from then on the pid is left alone,
 * since the kernel may give it to another process. Run wraps one whole life of a Process.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "publiclib/Text.h"

namespace support {
namespace {

using publiclib::Descriptor;

constexpr int kSignalStatusBase = 128;
constexpr int kCannotExecute = 127;

// Called before the fork, so a missing program is an exception here and not an exit status of the
// child.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::istringstream directories(std::string(publiclib::OrEmpty(std::getenv("PATH"))) + ":/usr/sbin");
    for (std::string path; std::getline(directories, path, ':');) {
        if (access(path.append("/").append(name).c_str(), X_OK) == 0) {
            return path;
        }
    }
    throw std::runtime_error(name + " is not installed; scripts/test installs what the tests need");
}

Descriptor CreateFile(const std::string& path) {
    return Descriptor(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

}  // namespace

Process::Process(const Command& command) {
    const std::string program = FindProgram(command.at(0));
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    // A socket and not a pipe, so that writing to a dead child raises no signal.
    int ends[2] = {-1, -1};
    // Close-on-exec matters here: a copy of the parent's end left open in the child would keep it
    // from ever seeing the end of its input.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    m_input = Descriptor(ends[0]);
    const Descriptor input(ends[1]);
    const Descriptor output = CreateFile(m_files / "out");
    const Descriptor errors = CreateFile(m_files / "err");

    m_pid = fork();
    if (m_pid < 0) {
        throw std::runtime_error("cannot start " + program);
    }
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(input.Get(), STDIN_FILENO);
        dup2(output.Get(), STDOUT_FILENO);
        dup2(errors.Get(), STDERR_FILENO);
        execv(program.c_str(), arguments.data());
        // exit would flush copies of the parent's stdio buffers and run its exit handlers.
        _exit(kCannotExecute);
    }
}

Process::~Process() {
    if (!m_status) {
        Signal(SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void Process::Signal(int signal) const {
    if (!m_status) {
        kill(m_pid, signal);
    }
}

void Process::Write(std::string_view input) const {
    send(m_input.Get(), input.data(), input.size(), MSG_NOSIGNAL);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
    int status = 0;
    // WaitUntil asks once even with a limit of 0, which is what IsRunning needs. An exit with 3
    // gives 3; a death by SIGKILL, signal 9, gives 137.
    if (!m_status && WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit)) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalStatusBase + WTERMSIG(status);
    }
    return m_status;
}

std::string Run(const Command& command, std::chrono::milliseconds limit) {
    Process process(command);
    process.CloseInput();
    // An empty answer also differs from 0, so a timeout lands here too; the throw destroys the
    // Process, which kills the child.
    if (process.Wait(limit) != 0) {
        std::string line;
        for (const std::string& word : command) {
            line.append(word).append(" ");
        }
        throw std::runtime_error(line + (process.IsRunning() ? "did not end: " : "failed: ") + process.Errors());
    }
    return process.Output();
}

}  // namespace support
