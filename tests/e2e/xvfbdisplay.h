#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// A private X server for one test: Xvfb on a display number of its own (so tests running at
// once each get their own), reachable only through its local socket, gone with the test even
// when the test dies. Start it first thing in main, while the process has one thread (the
// server is forked), after entering the private network.
class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay() { stop(); }

    // The session bus for programs on this display: an address where none answers. Without
    // one, libdbus forks a launcher for a bus out of the program's many threads (the toolkit's
    // accessibility bridge asks for the bus on X), and under the address sanitizer's runtime
    // that child may hang in the allocator, holding the window's thread that waits for it.
    static constexpr const char* kNoSessionBus = "unix:path=/nonexistent/session-bus";

    // Empty once the server answers on its display, else why there is none.
    std::string start(const std::string& screen = "1600x1000x24", int timeoutMs = 15000)
    {
        // The display is named, not left for Xvfb to find: it would find the first number whose
        // abstract socket is free in its own network, and tests in networks of their own would
        // all find :0 and take each other's socket file in /tmp/.X11-unix. A named display is
        // locked before any socket is made; one that is taken fails, and the next is tried.
        const int first = kFirstDisplay + int(::getpid() % kDisplaySpread);
        std::string reason;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const int display = first + attempt;
            reason = startOn(display, screen, timeoutMs);
            if (reason.empty())
                return {};
            if (reason.rfind("Xvfb not found", 0) == 0)
                return reason;
        }
        return reason;
    }

    // ":N" once started.
    const std::string& name() const { return m_name; }
    // The server's process, -1 when none runs.
    pid_t pid() const { return m_pid; }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    static constexpr int kNotFound = 127;
    static constexpr int kFirstDisplay = 20;
    static constexpr int kDisplaySpread = 900;
    static constexpr int kAttempts = 40;

    std::string startOn(int display, const std::string& screen, int timeoutMs)
    {
        const pid_t pid = ::fork();
        if (pid < 0)
            return std::string("cannot fork for Xvfb: ") + std::strerror(errno);
        if (pid == 0)
            runServer(display, screen);
        m_pid = pid;
        // Ready once its lock names it and its socket is there; a display that is taken ends it.
        const std::string number = std::to_string(display);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (lockHolder(display) == pid && isSocket("/tmp/.X11-unix/X" + number)) {
                m_name = ":" + number;
                return {};
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                m_pid = -1;
                if (WIFEXITED(status) && WEXITSTATUS(status) == kNotFound)
                    return "Xvfb not found (Debian package xvfb)";
                return "Xvfb ended before it gave display :" + number + " (status " +
                       std::to_string(status) + ")";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return "Xvfb gave no display in time";
    }

    // The process the display's lock file names, or -1.
    static pid_t lockHolder(int display)
    {
        const std::string path = "/tmp/.X" + std::to_string(display) + "-lock";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char text[32] = {};
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        return got > 0 ? pid_t(std::strtol(text, nullptr, 10)) : -1;
    }

    static bool isSocket(const std::string& path)
    {
        struct stat info
        {
        };
        return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }

    [[noreturn]] static void runServer(int display, const std::string& screen)
    {
        // The server goes with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its complaints about keymaps and fonts are of no use to the test.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        const std::string name = ":" + std::to_string(display);
        const char* argv[] = {"Xvfb", name.c_str(),   "-nolisten", "tcp",  "-screen",
                              "0",    screen.c_str(), "-nocursor", nullptr};
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(kNotFound);
    }

    pid_t m_pid = -1;
    std::string m_name;
};
