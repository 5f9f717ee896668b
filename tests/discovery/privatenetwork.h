#pragma once

#include "tests/common/skipunlesspossible.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Multicast DNS tests run in a network namespace of their own, where loopback is the only
// interface and is made multicast-capable: nothing they send leaves the machine. Call enter()
// first thing in main, while the process has one thread: threads started later inherit the
// namespace.
namespace PrivateNetwork {

inline std::string& failure()
{
    static std::string reason = "not entered";
    return reason;
}

// Maps our user and group to root in a user namespace just made, as `unshare -r` does, so that
// what the test starts may make namespaces of its own in turn.
inline bool mapToRoot(uid_t uid, gid_t gid)
{
    const auto write = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return written;
    };
    return write("/proc/self/setgroups", "deny") &&
           write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
           write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
}

inline void enter()
{
    // Without root, a user namespace of our own grants the right to a network namespace.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            failure() = std::string("no network namespace of our own (needs root or user "
                                    "namespaces): ") +
                        std::strerror(errno);
            return;
        }
        if (!mapToRoot(uid, gid)) {
            failure() = std::string("user namespace not mapped: ") + std::strerror(errno);
            return;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    ((request.ifr_flags |= IFF_UP | IFF_MULTICAST), true) &&
                    ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    failure() =
        up ? std::string() : std::string("loopback not brought up: ") + std::strerror(error);
}

// Empty when the tests may multicast.
inline const std::string& unavailable()
{
    return failure();
}

} // namespace PrivateNetwork

#define SKIP_WITHOUT_PRIVATE_NETWORK()                                                             \
    do {                                                                                           \
        if (!PrivateNetwork::unavailable().empty())                                                \
            SKIP_OR_FAIL_IN_CI("no private network: " + PrivateNetwork::unavailable());            \
    } while (false)

// A test main that enters the private network before Qt starts any thread, then runs the
// test under an application of the given class (QApplication for tests with widgets).
#define PRIVATE_NETWORK_TEST_MAIN_WITH(ApplicationClass, TestClass)                                \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        PrivateNetwork::enter();                                                                   \
        ApplicationClass app(argc, argv);                                                          \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
#define PRIVATE_NETWORK_TEST_MAIN(TestClass)                                                       \
    PRIVATE_NETWORK_TEST_MAIN_WITH(QCoreApplication, TestClass)
