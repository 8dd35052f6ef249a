// silent-resolver-run FOLDER PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM in a network and mount namespace of its own whose only name
// server, on 127.0.0.1, never answers: /etc/resolv.conf is FOLDER/resolv.conf
// there, and every query that arrives appends a line to FOLDER/queries. The
// name server is a child that ends with PROGRAM. Exits with 97, and a line on
// standard error, when the namespaces cannot be set up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int SETUP_FAILED = 97;

[[noreturn]] void Fail(const char* step) {
    std::fprintf(stderr, "silent-resolver-run: %s: %s\n", step, std::strerror(errno));
    std::exit(SETUP_FAILED);
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) {
        Fail(("writing " + path).c_str());
    }
}

// Without the privilege for new namespaces, a user namespace of our own
// gives it, mapped to our ids.
void EnterNamespaces() {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) == 0) {
        return;
    }
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
        Fail("unshare");
    }
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

void LoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        Fail("reading the loopback's flags");
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        Fail("bringing the loopback up");
    }
    close(fd);
}

// Takes queries and never answers; ends when the parent does.
[[noreturn]] void ServeNothing(int fd, pid_t parent, const std::string& queries) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(0);
    }
    const int out = open(queries.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    char buffer[4096];
    for (;;) {
        if (recv(fd, buffer, sizeof(buffer), 0) >= 0 && out >= 0) {
            const char line[] = "query\n";
            if (write(out, line, sizeof(line) - 1) < 0) {
                _exit(1);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: silent-resolver-run FOLDER PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string resolvConf = folder + "/resolv.conf";
    // The longest waits the resolver allows: the lookup outlasts any stop.
    WriteFile(resolvConf, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");

    EnterNamespaces();
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Fail("making the mounts private");
    }
    if (mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        Fail("binding resolv.conf");
    }
    LoopbackUp();

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        Fail("binding the name server");
    }
    const pid_t parent = getpid();
    const pid_t server = fork();
    if (server < 0) {
        Fail("fork");
    }
    if (server == 0) {
        ServeNothing(fd, parent, folder + "/queries");
    }
    close(fd);
    execvp(argv[2], argv + 2);
    Fail("exec");
}
