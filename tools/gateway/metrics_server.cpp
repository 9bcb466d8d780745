// The gateway's HTTP server: one thread polls the listening socket and
// every connection, so a slow client holds up nobody.
#include "metrics_server.hpp"

#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
// A request line and a few headers; a longer head is refused with 431.
constexpr size_t requestBound = 8192;
// The whole request must come within this, counted from the connect.
constexpr auto requestTime = std::chrono::seconds(2);
// The answer must be taken within this.
constexpr auto answerTime = std::chrono::seconds(10);
// After the answer, what the client still sends is read this long at most.
constexpr auto drainTime = std::chrono::seconds(2);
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

// One client's connection: its request comes, its answer goes, then what
// it still sends is read and dropped until it closes, so that closing does
// not reset the connection under the answer.
struct Connection {
    enum class Stage { request, answer, drain };
    int fd = -1;
    Clock::time_point deadline;
    Stage stage = Stage::request;
    std::string received;
    std::string answer;
    size_t sent = 0;

    short events() const {
        return stage == Stage::answer ? static_cast<short>(POLLIN | POLLOUT) : POLLIN;
    }
};

bool retryable(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void startAnswer(Connection& connection, std::string answer) {
    connection.answer = std::move(answer);
    connection.received.clear();
    connection.received.shrink_to_fit();
    connection.stage = Connection::Stage::answer;
    connection.deadline = Clock::now() + answerTime;
}

// Reads what is there; false once the connection is done with (closed by
// the client, or failed).
bool readFrom(Connection& connection, std::vector<char>& buffer, const HttpRoutes& routes) {
    ssize_t got = recv(connection.fd, buffer.data(), buffer.size(), 0);
    if (got == 0)
        return false;
    if (got < 0)
        return retryable(errno);
    if (connection.stage != Connection::Stage::request)
        return true;  // dropped: the answer is given already
    // Past the bound only the verdict matters, not the bytes.
    connection.received.append(buffer.data(), std::min(static_cast<size_t>(got), requestBound + 4));
    HttpRequestRead read = readHttpRequest(connection.received, requestBound);
    if (read.state != HttpRequestRead::State::incomplete)
        startAnswer(connection, routes.answer(read));
    return true;
}

// Sends what the socket takes; false once the connection is done with.
bool writeTo(Connection& connection) {
    ssize_t put = send(connection.fd, connection.answer.data() + connection.sent,
                       connection.answer.size() - connection.sent, MSG_NOSIGNAL);
    if (put < 0)
        return retryable(errno);
    connection.sent += static_cast<size_t>(put);
    if (connection.sent == connection.answer.size()) {
        // Our side is done; the client's FIN ends the drain.
        shutdown(connection.fd, SHUT_WR);
        connection.stage = Connection::Stage::drain;
        connection.deadline = std::min(connection.deadline, Clock::now() + drainTime);
    }
    return true;
}

// Serves one connection that poll found ready; false once it is done with.
bool serve(Connection& connection, short revents, std::vector<char>& buffer,
           const HttpRoutes& routes) {
    if (revents & POLLNVAL)
        return false;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) && !readFrom(connection, buffer, routes))
        return false;
    if (connection.stage == Connection::Stage::answer && (revents & POLLOUT))
        return writeTo(connection);
    return true;
}

// Closes the connections whose time is up; a request still coming gets 408
// and the answer's time.
void expire(std::list<Connection>& connections, Clock::time_point now) {
    for (auto it = connections.begin(); it != connections.end();) {
        if (now < it->deadline) {
            ++it;
        } else if (it->stage == Connection::Stage::request) {
            startAnswer(*it,
                        httpAnswerText(plainAnswer(408, "request incomplete after 2 s\n"), true));
            ++it;
        } else {
            close(it->fd);
            it = connections.erase(it);
        }
    }
}

using Connections = std::list<Connection>;  // oldest first

// The descriptors to poll: the stop event, the listening socket while it
// is accepting, and every connection; returns when to wake at the latest.
Clock::time_point pollSet(Connections& connections, int stopFd, int listenFd, bool listening,
                          Clock::time_point wakeAt, std::vector<pollfd>& polled,
                          std::vector<Connections::iterator>& polledConnections) {
    polled.assign({{stopFd, POLLIN, 0}});
    if (listening)
        polled.push_back({listenFd, POLLIN, 0});
    polledConnections.clear();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        polled.push_back({it->fd, it->events(), 0});
        polledConnections.push_back(it);
        wakeAt = std::min(wakeAt, it->deadline);
    }
    return wakeAt;
}

// Takes a new connection, pushing out the oldest at the bound; false when
// the descriptor limit refused it, so that the next try waits.
bool acceptOne(int listenFd, Connections& connections, size_t maxConnections) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    if (connections.size() >= maxConnections) {
        close(connections.front().fd);
        connections.pop_front();
    }
    Connection connection;
    connection.fd = fd;
    connection.deadline = Clock::now() + requestTime;
    connections.push_back(std::move(connection));
    return true;
}

int pollTimeout(Clock::time_point now, Clock::time_point wakeAt) {
    auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    return static_cast<int>(std::max<long>(waitMs, 0));
}
}  // namespace

MetricsServer::MetricsServer(const Metrics& metrics) {
    routes.add("/metrics", [&metrics](const HttpRequest&) {
        HttpAnswer answer;
        answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
        answer.body = metrics.render();
        return answer;
    });
}

void MetricsServer::route(const std::string& path, HttpRoutes::Handler handler) {
    routes.add(path, std::move(handler));
}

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
    // Named for ps and top, and for the test that makes its poll fail.
    pthread_setname_np(pthread_self(), "tarvex-metrics");
    Connections connections;
    Clock::time_point acceptAgainAt{};
    std::vector<pollfd> polled;
    std::vector<Connections::iterator> polledConnections;
    std::vector<char> buffer(requestBound);
    for (;;) {
        Clock::time_point now = Clock::now();
        expire(connections, now);
        bool listening = now >= acceptAgainAt;
        Clock::time_point wakeAt = pollSet(
            connections, stopFd, listenFd, listening,
            listening ? now + std::chrono::seconds(1) : acceptAgainAt, polled, polledConnections);
        int ready = poll(polled.data(), polled.size(), pollTimeout(now, wakeAt));
        if (ready < 0 && errno != EINTR) {
            // Serving nothing while the gateway looks healthy would hide it:
            // the gateway stops instead, and its service manager restarts it.
            std::fprintf(stderr, "tarvex-gateway: metrics: the server stopped: poll: %s\n",
                         std::strerror(errno));
            serverFailed = true;
            kill(getpid(), SIGTERM);
            break;
        }
        if (ready <= 0)
            continue;
        if (polled[0].revents != 0)
            break;
        size_t first = listening ? 2 : 1;
        for (size_t i = first; i < polled.size(); ++i) {
            auto it = polledConnections[i - first];
            if (polled[i].revents != 0 && !serve(*it, polled[i].revents, buffer, routes)) {
                close(it->fd);
                connections.erase(it);
            }
        }
        // Only once the connections polled have been served: pushing out the
        // oldest erases it, and the loop above holds an iterator to it.
        if (listening && (polled[1].revents & POLLIN) &&
            !acceptOne(listenFd, connections, maxConnections))
            acceptAgainAt = Clock::now() + acceptPause;
    }
    for (Connection& connection : connections)
        close(connection.fd);
}
