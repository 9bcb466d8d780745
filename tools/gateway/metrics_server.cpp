// GET /metrics over HTTP: one thread polls the listening socket and every
// connection, so a slow client holds up nobody.
#include "metrics_server.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>
#include <vector>

#include "process_metrics.hpp"

namespace {
using Clock = std::chrono::steady_clock;

// Prometheus scrapes with one connection per target; a few more leave room
// for a person with curl.
constexpr size_t connectionBound = 16;
// A request line and a few headers; a longer request is refused.
constexpr size_t requestBound = 8192;
// The whole request must come within this, counted from the connect.
constexpr auto requestTime = std::chrono::seconds(2);
// The answer must be taken within this.
constexpr auto answerTime = std::chrono::seconds(10);
constexpr int listenBacklog = 64;
// After the descriptor limit refused an accept, the next try waits this long.
constexpr auto acceptPause = std::chrono::milliseconds(100);

// As many connections as the descriptor limit allows beside what is open
// now and what the rest of the program may still open.
size_t connectionLimit(int reservedDescriptors, const std::string& where) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return connectionBound;
    // The listening socket and the stop event come on top.
    long room = static_cast<long>(limit.rlim_cur) - openDescriptors() - reservedDescriptors - 2;
    if (room < 1)
        throw std::runtime_error("cannot serve " + where + ": the limit of " +
                                 std::to_string(limit.rlim_cur) +
                                 " open files (ulimit -n) leaves none for it beside the buses");
    return std::min<size_t>(static_cast<size_t>(room), connectionBound);
}

// No SO_REUSEPORT, so a second listener on the address is refused instead
// of sharing its scrapes.
int listenOn(const PrometheusConfig& listen, const std::string& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(listen.port);
    int status = getaddrinfo(listen.host.c_str(), service.c_str(), &hints, &found);
    if (status != 0)
        throw std::runtime_error("cannot listen on " + where + ": " + gai_strerror(status));
    int error = 0;
    int fd = -1;
    for (addrinfo* address = found; address && fd < 0; address = address->ai_next) {
        fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    address->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // Lets a restarted gateway bind while old connections linger in
        // TIME_WAIT; it does not let two sockets listen on one address.
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, address->ai_addr, address->ai_addrlen) != 0 ||
            ::listen(fd, listenBacklog) != 0) {
            error = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(error));
    return fd;
}

int boundPortOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

std::string answer(const char* status, const char* type, const std::string& body, bool withBody) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           (withBody ? body : "");
}

// The answer to a whole request (up to its blank line).
std::string answerTo(const std::string& request, const Metrics& metrics) {
    const char* plain = "text/plain; charset=utf-8";
    size_t lineEnd = request.find("\r\n");
    std::string line = request.substr(0, lineEnd);
    size_t methodEnd = line.find(' ');
    size_t targetEnd = methodEnd == std::string::npos ? methodEnd : line.find(' ', methodEnd + 1);
    if (targetEnd == std::string::npos || line.compare(targetEnd + 1, 5, "HTTP/") != 0)
        return answer("400 Bad Request", plain, "not an HTTP request\n", true);
    std::string method = line.substr(0, methodEnd);
    std::string target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    bool head = method == "HEAD";
    if (method != "GET" && !head)
        return answer("405 Method Not Allowed", plain, "only GET /metrics\n", true);
    if (target.substr(0, target.find('?')) != "/metrics")
        return answer("404 Not Found", plain, "only /metrics\n", !head);
    return answer("200 OK", "text/plain; version=0.0.4; charset=utf-8", metrics.render(), !head);
}

struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string received;
    std::string answer;  // empty while the request is still coming
    size_t sent = 0;
};
}  // namespace

MetricsServer::MetricsServer(const Metrics& metrics) : metrics(metrics) {}

MetricsServer::~MetricsServer() {
    stop();
}

void MetricsServer::start(const PrometheusConfig& listen, int reservedDescriptors) {
    std::string where = listen.host + ":" + std::to_string(listen.port);
    maxConnections = connectionLimit(reservedDescriptors, where);
    listenFd = listenOn(listen, where);
    boundPort = boundPortOf(listenFd);
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        int error = errno;
        close(listenFd);
        listenFd = -1;
        throw std::runtime_error("cannot serve " + where + ": " + std::strerror(error));
    }
    thread = std::thread([this] { run(); });
}

void MetricsServer::stop() {
    if (thread.joinable()) {
        uint64_t one = 1;
        ssize_t written = write(stopFd, &one, sizeof one);
        (void)written;  // a full counter wakes the thread all the same
        thread.join();
    }
    for (int* fd : {&listenFd, &stopFd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

void MetricsServer::run() {
    std::list<Connection> connections;  // oldest first
    Clock::time_point acceptAgainAt{};
    std::vector<pollfd> polled;
    std::vector<std::list<Connection>::iterator> polledConnections;
    std::vector<char> buffer(requestBound);
    for (;;) {
        Clock::time_point now = Clock::now();
        for (auto it = connections.begin(); it != connections.end();)
            if (now >= it->deadline) {
                close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        polled.assign({{stopFd, POLLIN, 0}});
        bool listening = now >= acceptAgainAt;
        if (listening)
            polled.push_back({listenFd, POLLIN, 0});
        polledConnections.clear();
        Clock::time_point wakeAt = listening ? now + std::chrono::seconds(1) : acceptAgainAt;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            polled.push_back(
                {it->fd, static_cast<short>(it->answer.empty() ? POLLIN : POLLOUT), 0});
            polledConnections.push_back(it);
            wakeAt = std::min(wakeAt, it->deadline);
        }
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
        int ready = poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(waitMs, 0)));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        if (polled[0].revents != 0)
            return;
        size_t first = listening ? 2 : 1;
        for (size_t i = first; i < polled.size(); ++i) {
            if (polled[i].revents == 0)
                continue;
            auto it = polledConnections[i - first];
            Connection& connection = *it;
            bool done = false;
            if (connection.answer.empty()) {
                ssize_t got = recv(connection.fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    done = got == 0 || (errno != EAGAIN && errno != EINTR);
                } else {
                    connection.received.append(buffer.data(), static_cast<size_t>(got));
                    if (connection.received.find("\r\n\r\n") != std::string::npos)
                        connection.answer = answerTo(connection.received, metrics);
                    else if (connection.received.size() > requestBound)
                        connection.answer =
                            answer("431 Request Header Fields Too Large",
                                   "text/plain; charset=utf-8", "request too large\n", true);
                    if (!connection.answer.empty()) {
                        connection.received.clear();
                        connection.received.shrink_to_fit();
                        connection.deadline = Clock::now() + answerTime;
                    }
                }
            } else {
                ssize_t put = send(connection.fd, connection.answer.data() + connection.sent,
                                   connection.answer.size() - connection.sent, MSG_NOSIGNAL);
                if (put > 0)
                    connection.sent += static_cast<size_t>(put);
                done = connection.sent == connection.answer.size() ||
                       (put < 0 && errno != EAGAIN && errno != EINTR);
            }
            if (done || (polled[i].revents & (POLLERR | POLLNVAL))) {
                close(connection.fd);
                connections.erase(it);
            }
        }
        // Only once the connections polled have been served: pushing out the
        // oldest erases it, and the loop above holds an iterator to it.
        if (listening && (polled[1].revents & POLLIN)) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                if (connections.size() >= maxConnections) {
                    // The oldest is a client that has not finished in its
                    // time, or is slow to take its answer.
                    close(connections.front().fd);
                    connections.pop_front();
                }
                connections.push_back(Connection{fd, Clock::now() + requestTime, {}, {}});
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptAgainAt = Clock::now() + acceptPause;
            }
        }
    }
}
