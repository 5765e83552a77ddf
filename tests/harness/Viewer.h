#pragma once

#include <string>
#include <vector>

#include "sorvane.h"
#include "tests/support/Process.h"

namespace harness {

// An application with the engine and its local server, in a process of its own (ViewerMain.cpp) that is built like the
// tests, sanitizers included. One thread at a time. Every call throws when the process has died or does not answer.
class Viewer {
public:
    struct Options {
        std::string settings = "{}";  // the JSON for VEXP2P_Init
        std::string cacheDir{};       // empty: a fresh one
        bool log = true;
        // ViewerMain.java in a VM, wherever the sanitizer allows one. It only makes and stops tasks.
        bool inJava = false;
    };

    struct Task {
        int id = 0;
        std::string playUrl{};  // for a player in the viewer's network namespace
    };

    // Bytes so far.
    struct Traffic {
        int64_t http = 0;
        int64_t p2p = 0;
        int64_t upload = 0;
    };

    struct Presence {
        int64_t uin = 0;  // 0 until the tracker has given one
        publiclib::Endpoint local{};
        publiclib::Endpoint real{};
    };

    explicit Viewer(const Options& options);
    explicit Viewer(const std::string& settings = "{}") : Viewer(Options{.settings = settings}) {}

    // Creates and starts a task. Its key among peers is "<vid>.hd.hls", or for a live one the playlist's name.
    Task Play(const std::string& urls, const std::string& vid = "clip", VEXP2P_TaskType type = VEXP2P_TASK_VOD);
    Task PlayDocument(const std::string& videoInformation);
    Task PlayLive(const std::string& urls);
    void Stop(const Task& task);

    void SetConfig(const std::string& json);
    void SetUserData(const std::string& key, const std::string& value);

    // Moves the engine's clock forward. Not for a viewer in Java.
    void AdvanceClock(int ms);

    // Lets the process's address space grow by `extraMiB` more from now on, as on a device short of memory; 0 lifts
    // the cap. Not for a viewer in Java.
    void CapAddressSpace(int extraMiB);

    Traffic GetTraffic(const Task& task);
    Presence GetPresence();

    // The messages to the application so far, each as "<code> <a> <b>".
    std::vector<std::string> Messages() const;

    // The log so far, with the messages and a sanitizer's or the VM's findings.
    std::string Log() const { return m_process.Errors(); }
    bool HasLogged(std::string_view part) const { return Log().find(part) != std::string::npos; }

    // Shuts the engine down and answers the exit status. Expect 0 of it: that is how a sanitizer's finding is noticed.
    [[nodiscard]] int Quit();

    support::Process& GetProcess() { return m_process; }

private:
    std::string Ask(const std::vector<std::string>& words);
    Task AskForTask(const std::vector<std::string>& words);

    support::TempDir m_files;
    support::Process m_process;
    size_t m_answered = 0;  // bytes of its output
};

}  // namespace harness
