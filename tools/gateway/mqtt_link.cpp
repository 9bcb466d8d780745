// The connection to the MQTT broker, owned by one thread.
#include "mqtt_link.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "mqtt_tls_probe.hpp"

namespace {
// Together with the next line this gives waits of 250 ms, 500 ms, 1 s, 2 s, 4 s and then 8 s
// between attempts, until a session that ends as Ending::lost starts the row again.
constexpr auto firstRetry = std::chrono::milliseconds(250);
constexpr auto longestRetry = std::chrono::seconds(8);
// Counted from the start of the connect, so the TCP and TLS handshakes have to fit into it as well
// as the broker's answer.
constexpr auto connackWait = std::chrono::seconds(10);
// Messages handed to the client and not yet acknowledged.
constexpr size_t maxInflight = 100;
// Connections lost this soon after the broker accepted them, this many
// times in a row, are another client taking the same client id.
constexpr auto shortSession = std::chrono::seconds(5);
// Only Ending::lost sets the count back to zero; a failed or refused attempt in between leaves it
// as it is.
constexpr int takeoverSessions = 3;
}  // namespace

// Makes the link without connecting; start() makes the thread. The eventfd must be non-blocking,
// because its readers loop until a read fails, and would hang on an empty counter otherwise.
MqttLink::MqttLink(const MqttConfig& config, std::string clientId, MqttMessage will, Hooks hooks,
                   Metrics& metrics)
    : config(config),
      clientId(std::move(clientId)),
      will(std::move(will)),
      hooks(std::move(hooks)),
      metrics(metrics) {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The thread polls wakeFd, so it has to be joined by stop() before the descriptor is closed.
MqttLink::~MqttLink() {
    stop(std::chrono::milliseconds(0));
    if (wakeFd >= 0)
        close(wakeFd);
}

void MqttLink::start() {
    // A link kept across a reload runs already.
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
}

// From here until rebind(), an arriving message is offered to `answered` first; those it returns
// false for wait in `held`, in order of arrival. The filter runs on the link's thread with
// hookLock held, so it must not call back into this method or rebind().
void MqttLink::holdMessages(std::function<bool(const MqttMessage&)> answered) {
    std::lock_guard<std::mutex> guard(hookLock);
    answeredNow = std::move(answered);
    holding = true;
}

// Swaps the hooks under a running connection. The caller's thread only records what changed and
// delivers the held messages; the calls to the client are left to applyRebind() on the link's
// thread. Where both locks are needed, hookLock is taken before lock, so code holding lock must
// not call this.
void MqttLink::rebind(Hooks newHooks) {
    {
        std::lock_guard<std::mutex> guard(hookLock);
        droppedSubscriptions.clear();
        // The difference is taken before the move below overwrites the old list. With old topics
        // {a, b} and new ones {b, c}, only a is dropped.
        for (const std::string& topic : hooks.subscriptions)
            if (std::find(newHooks.subscriptions.begin(), newHooks.subscriptions.end(), topic) ==
                newHooks.subscriptions.end())
                droppedSubscriptions.push_back(topic);
        hooks = std::move(newHooks);
        // The old hooks' filter points into what is about to go.
        answeredNow = nullptr;
        holding = false;
        // Here, under the lock, so that no newer message can overtake them.
        for (const MqttMessage& message : held)
            hooks.message(message.topic, message.payload, message.retain);
        held.clear();
        // Stays set until the link's thread sees it, in session() or, between two connections, in
        // sleepFor().
        rebound = true;
    }
    wakeUp();
}

// Runs on the link's thread, the one that makes and destroys the client. Between connections the
// client is null, and then clearing the flags is enough, because onConnect() reads the new hooks.
void MqttLink::applyRebind() {
    std::lock_guard<std::mutex> guard(hookLock);
    if (!rebound)
        return;
    rebound = false;
    bool isConnectedNow = client && isConnected();
    if (isConnectedNow) {
        for (const std::string& topic : droppedSubscriptions)
            mosquitto_unsubscribe(client, nullptr, topic.c_str());
        // Topics that were subscribed already are sent again too: an MQTT 3.1.1 broker answers a
        // repeated subscription with the retained messages once more, so the new hooks get to see
        // them.
        for (const std::string& topic : hooks.subscriptions)
            mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
    }
    droppedSubscriptions.clear();
    if (!isConnectedNow)
        return;  // the next connect sends the new states and set
    // Called before lock is taken, since a hook that calls publishState() would otherwise wait for
    // itself. What such a call queues stays behind this snapshot, which goes in at the front.
    std::vector<MqttMessage> first = hooks.connected();
    std::lock_guard<std::mutex> stateGuard(lock);
    states.insert(states.begin(), std::make_move_iterator(first.begin()),
                  std::make_move_iterator(first.end()));
    setWanted = true;
}

// Ends the thread and waits for it, giving it up to `drain` to send what is queued. Returns false
// when no thread was running, which makes a second call harmless.
bool MqttLink::halt(std::chrono::milliseconds drain) {
    if (!thread.joinable())
        return false;
    {
        // The deadline is set before `stopping`: a thread that saw the flag first would judge
        // drained() by an old deadline and could leave at once.
        std::lock_guard<std::mutex> guard(lock);
        drainUntil = std::chrono::steady_clock::now() + drain;
    }
    stopping = true;
    wakeUp();
    thread.join();
    // The thread has put back what was not acknowledged, and is gone.
    return true;
}

// Stops the link and gives away its undelivered messages with the count of those lost, for
// takeOver() on another link. Messages in flight are among them, as requeueInflight() has moved
// them back to pending by the time halt() returns.
MqttLink::Leftover MqttLink::handOver(std::chrono::milliseconds drain) {
    halt(drain);
    std::lock_guard<std::mutex> guard(lock);
    Leftover leftover{std::move(pending), dropped};
    // A moved-from deque is valid but not certain to be empty, hence the clear. Zeroing `dropped`
    // keeps the same losses from being reported by two links.
    pending.clear();
    dropped = 0;
    return leftover;
}

// With a queue limit of 3, leftover a, b, c and d already pending, the queue becomes a, b, c, d
// and then loses a. The losses brought along are added to `dropped` but not to the metric, which
// counts only what is discarded here.
void MqttLink::takeOver(Leftover leftover) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // The older messages go first, as they would have without the handover.
        pending.insert(pending.begin(), std::make_move_iterator(leftover.messages.begin()),
                       std::make_move_iterator(leftover.messages.end()));
        dropped += leftover.dropped;
        while (pending.size() > config.queueLimit) {
            pending.pop_front();
            ++dropped;
            metrics.mqttDropped(1);
        }
    }
    countQueue();
    wakeUp();
}

// Halts and then reports what was lost, on one line with both parts joined by a semicolon if both
// apply. After handOver() or an earlier stop() there is no thread to halt, so nothing is logged.
void MqttLink::stop(std::chrono::milliseconds drain) {
    if (!halt(drain))
        return;
    std::lock_guard<std::mutex> guard(lock);
    std::string text;
    if (!pending.empty())
        text =
            std::to_string(pending.size()) + " readings and results were not delivered at the stop";
    if (dropped > 0)
        text += (text.empty() ? "" : "; ") + std::to_string(dropped) +
                " readings and results were dropped earlier at the queue_limit";
    if (!text.empty())
        std::fprintf(stderr, "tarvex-gateway: mqtt %s:%d: %s\n", config.host.c_str(), config.port,
                     text.c_str());
}

// The eventfd stays readable until it is read, so a wake-up sent just before the thread enters
// poll() still ends that poll at once.
void MqttLink::wakeUp() {
    uint64_t one = 1;
    // A full counter already wakes the thread, so a failed write loses nothing.
    ssize_t written = write(wakeFd, &one, sizeof one);
    (void)written;
}

// Accepts messages whether connected or not. Beyond the limit the oldest one goes, so the newest
// readings survive an outage. The limit covers pending alone; up to maxInflight messages more can
// be with the client.
void MqttLink::publish(MqttMessage message) {
    {
        std::lock_guard<std::mutex> guard(lock);
        pending.push_back(std::move(message));
        if (pending.size() > config.queueLimit) {
            pending.pop_front();
            ++dropped;
            metrics.mqttDropped(1);
        }
    }
    // Outside the block above, because countQueue() takes the same non-recursive lock.
    countQueue();
    wakeUp();
}

// A state is discarded while there is no connection: hooks.connected() supplies the current ones
// on the next connect. Unlike readings, states are not held to the queue limit.
void MqttLink::publishState(MqttMessage message) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!connected)
            return;
        states.push_back(std::move(message));
    }
    wakeUp();
}

// Requests made before the thread gets to them merge into one, since only a flag is kept.
void MqttLink::republishSet() {
    {
        std::lock_guard<std::mutex> guard(lock);
        setWanted = true;
    }
    wakeUp();
}

// Queued for sendWaiting(), so a topic asked for while offline waits for the connection. It is
// sent once; after a reconnect onConnect() repeats only the topics in hooks.subscriptions.
void MqttLink::subscribe(std::string topic) {
    {
        std::lock_guard<std::mutex> guard(lock);
        subscriptionsWanted.push_back(std::move(topic));
    }
    wakeUp();
}

// With 5 messages pending, 2 of the set waiting and 3 in flight of which 2 came from pending, the
// metric is 9. States are left out. The caller must not hold lock.
void MqttLink::countQueue() {
    std::lock_guard<std::mutex> guard(lock);
    size_t length = pending.size() + setMessages.size();
    for (const Sent& sent : inflight)
        length += sent.counted ? 1 : 0;
    metrics.mqttQueued(length);
}

// Suppresses a text only while it repeats the one before it. onConnect() sets lastLog to
// "connected", so the same failure after a good session is logged again. Called on the link's
// thread alone, hence no lock for lastLog.
void MqttLink::logOnce(const std::string& text) {
    if (text == lastLog)
        return;
    lastLog = text;
    metrics.mqttProblem(text);
    std::fprintf(stderr, "tarvex-gateway: mqtt %s:%d: %s\n", config.host.c_str(), config.port,
                 text.c_str());
}

// The error text is built first, because it may read errno, which later calls can change. The
// cause is looked for only when that text differs from the last failure; equal retries reuse
// lastFailureText. onConnect() clears lastFailure, so a later outage is examined afresh. With a CA
// configured, only a TLS error leads to the probe.
void MqttLink::connectFailed(int code) {
    std::string text = "cannot connect: " + errorText(code);
    if (text != lastFailure) {
        lastFailure = text;
        bool probe = config.tlsCa.empty() || code == MOSQ_ERR_TLS;
        std::string cause = probe ? tlsFailureCause(config) : "";
        // The cause says more than libmosquitto's "A TLS error occurred."
        lastFailureText = cause.empty() ? text : "cannot connect: " + cause;
    }
    logOnce(lastFailureText);
}

// For MOSQ_ERR_ERRNO the result depends on errno at the moment of the call, so nothing that may
// set errno should come between the failing call and this one.
std::string MqttLink::errorText(int code) const {
    switch (code) {
    case MOSQ_ERR_ERRNO:
        return std::strerror(errno);
    case MOSQ_ERR_KEEPALIVE:
        return "the broker did not answer within the keepalive of " +
               std::to_string(config.keepaliveS) + " s";
    default:
        return mosquitto_strerror(code);
    }
}

// The pause between two attempts. A wake-up does not shorten it, except when it announces a stop:
// the loop goes back to waiting for the time that is left.
void MqttLink::sleepFor(std::chrono::milliseconds duration) {
    pollfd wake{wakeFd, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + duration;
    while (!stopping) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        poll(&wake, 1, static_cast<int>(left.count()));
        uint64_t count;
        // The counter has to be emptied, or poll() would return at once each time and the loop
        // would spin until the pause is over.
        while (read(wakeFd, &count, sizeof count) > 0) {
        }
        applyRebind();
    }
}

// The thread's body: one new client per attempt, then a pause that grows. The client asks for a
// clean session, so the broker keeps no subscriptions between connections and onConnect() has to
// make them again.
void MqttLink::run() {
    auto retry = std::chrono::milliseconds(firstRetry);
    while (!stopping) {
        Ending ending = Ending::failed;
        client = mosquitto_new(clientId.c_str(), true, this);
        if (!client) {
            logOnce("cannot make a client: " + std::string(std::strerror(errno)));
        } else {
            ending = session();
            mosquitto_destroy(client);
            // applyRebind() tells by this null that there is no connection to change; it runs
            // during the pause below.
            client = nullptr;
        }
        if (ending == Ending::lost) {
            retry = firstRetry;
            // Only a session of some length starts the waits again at 250 ms. Three sessions in a
            // row dropped after a second each are followed by growing waits, and the warning comes
            // at the third; the test for equality keeps it from being repeated at the fourth.
            shortSessions = 0;
        } else if (ending == Ending::lostSoon && ++shortSessions == takeoverSessions) {
            logOnce("another client with id " + clientId +
                    " keeps taking the connection: two gateways with the same name?");
        }
        if (stopping)
            break;
        // A connection that the broker drops at once is not retried at
        // once, so two gateways with one id do not take it in turns for ever.
        sleepFor(retry);
        retry = std::min<std::chrono::milliseconds>(retry * 2, longestRetry);
    }
}

// Must run before the connect, because the will and the credentials travel in the CONNECT packet
// and TLS starts ahead of it. Returns false after logging when the TLS files cannot be used.
bool MqttLink::setUp() {
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_will_set(client, will.topic.c_str(), static_cast<int>(will.payload.size()),
                       will.payload.data(), config.qos, will.retain);
    if (!config.username.empty())
        mosquitto_username_pw_set(client, config.username.c_str(),
                                  config.password.empty() ? nullptr : config.password.c_str());
    if (!config.tlsCa.empty()) {
        int code =
            mosquitto_tls_set(client, config.tlsCa.c_str(), nullptr,
                              config.tlsCert.empty() ? nullptr : config.tlsCert.c_str(),
                              config.tlsKey.empty() ? nullptr : config.tlsKey.c_str(), nullptr);
        if (code != MOSQ_ERR_SUCCESS) {
            logOnce("TLS setup failed: " + errorText(code));
            return false;
        }
    }
    mosquitto_connect_callback_set(client, onConnect);
    mosquitto_disconnect_callback_set(client, onDisconnect);
    mosquitto_publish_callback_set(client, onPublish);
    mosquitto_message_callback_set(client, onMessage);
    return true;
}

// The link's thread is the only one that changes `connected`, so on that thread the answer still
// holds after the lock is released.
bool MqttLink::isConnected() {
    std::lock_guard<std::mutex> guard(lock);
    return connected;
}

// Decides before each pass whether the session should end: a stop that has drained, a broker that
// does not answer the connect in time, or one that no longer acknowledges. gaveUp marks the last
// case, so that sessionEnding() does not take it for a takeover by another client.
bool MqttLink::sessionDone(bool connectedNow, std::chrono::steady_clock::time_point connackBy,
                           bool& gaveUp) {
    // At QoS 0 what the client still holds is not yet on its way.
    if (stopping && drained(!mosquitto_want_write(client)))
        return true;
    if (!connectedNow && std::chrono::steady_clock::now() >= connackBy) {
        logOnce("no answer from the broker");
        return true;
    }
    if (connectedNow && ackOverdue()) {
        logOnce("the broker acknowledged nothing for " + std::to_string(config.keepaliveS) +
                " s (keepalive_s): connecting again");
        gaveUp = true;
        return true;
    }
    return false;
}

// One round of waiting and socket work. Returns the client's result code, or nothing when the
// client has no socket any more.
std::optional<int> MqttLink::serveSocket() {
    pollfd fds[2] = {{mosquitto_socket(client), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (fds[0].fd < 0)
        return std::nullopt;
    // Asked for only when there is something to write; an idle socket is nearly always writable,
    // and poll() would not wait at all.
    if (mosquitto_want_write(client))
        fds[0].events |= POLLOUT;
    // No lock is held during the wait, so rebind() and publish() are not held up by it. The 500 ms
    // limit lets session() check its deadlines, and the client its keepalive, even when nothing
    // arrives.
    poll(fds, 2, 500);
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        while (read(wakeFd, &count, sizeof count) > 0) {
        }
    }
    // The client calls the hooks from here on.
    std::lock_guard<std::mutex> guard(hookLock);
    // A hangup or error is passed to the read too, which turns it into a code to report. The write
    // does not depend on POLLOUT, since the read may just have queued a reply.
    int code = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
        code = mosquitto_loop_read(client, 1);
    if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
        code = mosquitto_loop_write(client, 1);
    if (code == MOSQ_ERR_SUCCESS)
        code = mosquitto_loop_misc(client);
    return code;
}

MqttLink::Ending MqttLink::sessionEnding(bool gaveUp) {
    // A proper DISCONNECT tells the broker not to publish the will. It is written here because
    // serveSocket() will not run again, and this comes before requeueInflight(), which clears
    // `connected`.
    if (stopping && isConnected()) {
        mosquitto_disconnect(client);
        mosquitto_loop_write(client, 1);
    }
    requeueInflight();
    if (refused)
        return Ending::refused;
    if (!sessionConnected)
        return Ending::failed;
    if (stopping)
        return Ending::stopped;
    if (!gaveUp && std::chrono::steady_clock::now() - connectedAt < shortSession)
        return Ending::lostSoon;
    return Ending::lost;
}

// One connection from setup to end. Each pass applies a rebind, checks whether to end, hands
// waiting messages to the client and then serves the socket. The flags reset here are set by the
// callbacks, which run inside the client's calls on this same thread.
MqttLink::Ending MqttLink::session() {
    if (!setUp())
        return Ending::failed;
    sessionOver = false;
    sessionConnected = false;
    refused = false;
    bool gaveUp = false;
    int code = mosquitto_connect_async(client, config.host.c_str(), config.port, config.keepaliveS);
    if (code != MOSQ_ERR_SUCCESS) {
        connectFailed(code);
        return Ending::failed;
    }
    auto connackBy = std::chrono::steady_clock::now() + connackWait;
    while (!sessionOver) {
        applyRebind();
        bool connectedNow = isConnected();
        if (sessionDone(connectedNow, connackBy, gaveUp))
            break;
        if (connectedNow)
            sendWaiting();
        std::optional<int> served = serveSocket();
        if (!served)
            break;
        code = *served;
        // When onDisconnect() has run it has already logged the cause and set sessionOver; only a
        // failure without that callback is reported here.
        if (code != MOSQ_ERR_SUCCESS && !sessionOver) {
            if (connectedNow)
                logOnce("connection lost: " + errorText(code));
            else
                connectFailed(code);
            break;
        }
    }
    return sessionEnding(gaveUp);
}

// True when a stopping link may go: offline, everything sent, or out of time. Unsent messages of
// the set do not delay the stop. At QoS 0 inflight stays empty, so clientIdle has to say whether
// the last bytes have left.
bool MqttLink::drained(bool clientIdle) {
    std::lock_guard<std::mutex> guard(lock);
    bool allSent = pending.empty() && states.empty() && inflight.empty() && clientIdle;
    return !connected || allSent || std::chrono::steady_clock::now() >= drainUntil;
}

bool MqttLink::ackOverdue() {
    std::lock_guard<std::mutex> guard(lock);
    // A broker that has stopped answering is noticed while readings flow,
    // without waiting for two keepalive periods.
    return !inflight.empty() && std::chrono::steady_clock::now() - inflight.front().at >=
                                    std::chrono::seconds(config.keepaliveS);
}

// Picks the next message and removes it from its queue, so the caller must put it back if it is
// not sent. Returns false at 100 messages in flight; an acknowledgement then frees a place.
bool MqttLink::takeNext(MqttMessage& message, bool& counted) {
    // At QoS 0 nothing is acknowledged: the client takes more once it has
    // written what it holds.
    bool clientBusy = config.qos == 0 && mosquitto_want_write(client);
    std::lock_guard<std::mutex> guard(lock);
    if (clientBusy || inflight.size() >= maxInflight)
        return false;
    // States go before the set and the set before readings, so a long backlog does not delay them
    // after a reconnect.
    std::deque<MqttMessage>* from = !states.empty()        ? &states
                                    : !setMessages.empty() ? &setMessages
                                    : !pending.empty()     ? &pending
                                                           : nullptr;
    if (!from)
        return false;
    message = std::move(from->front());
    from->pop_front();
    // Only messages from pending have to outlive the connection; states and the set are made anew
    // for the next one.
    counted = from == &pending;
    return true;
}

// The requests are taken out under the lock and carried out after it is released, so one that
// arrives meanwhile is kept for the next pass.
void MqttLink::sendWaiting() {
    bool wanted;
    std::deque<std::string> subscriptions;
    {
        std::lock_guard<std::mutex> guard(lock);
        wanted = setWanted;
        setWanted = false;
        subscriptions.swap(subscriptionsWanted);
    }
    for (const std::string& topic : subscriptions)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
    if (wanted) {
        // One set at most: a new request starts it again from the beginning.
        std::vector<MqttMessage> fresh;
        {
            std::lock_guard<std::mutex> guard(hookLock);
            if (hooks.set)
                fresh = hooks.set();
        }
        std::lock_guard<std::mutex> guard(lock);
        setMessages.assign(std::make_move_iterator(fresh.begin()),
                           std::make_move_iterator(fresh.end()));
    }
    MqttMessage message;
    bool counted = false;
    while (takeNext(message, counted)) {
        int messageId = 0;
        // At QoS 0 the client calls onPublish from inside this call.
        int code = mosquitto_publish(client, &messageId, message.topic.c_str(),
                                     static_cast<int>(message.payload.size()),
                                     message.payload.data(), config.qos, message.retain);
        // Locked only after the publish, because onPublish() takes this lock. At QoS 1 or 2 the
        // acknowledgement cannot come before the entry is added below: it is read by this same
        // thread, later, in serveSocket().
        std::lock_guard<std::mutex> guard(lock);
        if (code != MOSQ_ERR_SUCCESS) {
            // Kept for the next connection, which makes states and the set again.
            if (counted)
                pending.push_front(std::move(message));
            break;
        }
        // A QoS 0 message is done once the client has taken it.
        if (config.qos > 0)
            inflight.push_back(
                {messageId, std::move(message), std::chrono::steady_clock::now(), counted});
    }
    countQueue();
}

// Going from the back keeps the order: in flight 1, 2, 3 with 4 pending becomes 1, 2, 3, 4, and a
// limit of 3 then drops 1. A message the broker received but whose acknowledgement was lost is
// sent a second time.
void MqttLink::requeueInflight() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Not acknowledged: sent again first, in their order, after the reconnect.
        while (!inflight.empty()) {
            if (inflight.back().counted)
                pending.push_front(std::move(inflight.back().message));
            inflight.pop_back();
        }
        while (pending.size() > config.queueLimit) {
            pending.pop_front();
            ++dropped;
            metrics.mqttDropped(1);
        }
        states.clear();
        setMessages.clear();
        if (connected)
            metrics.mqttConnected(false);
        connected = false;
    }
    countQueue();
}

// Runs inside serveSocket() with hookLock held, so the hooks are read without locking; taking
// hookLock again would deadlock. A refusal ends the session without resetting the retry wait.
void MqttLink::onConnect(mosquitto* client, void* self, int code) {
    auto* link = static_cast<MqttLink*>(self);
    if (code != 0) {
        link->logOnce(std::string("refused: ") + mosquitto_connack_string(code));
        link->refused = true;
        link->sessionOver = true;
        return;
    }
    for (const std::string& topic : link->hooks.subscriptions)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
    {
        std::lock_guard<std::mutex> guard(link->lock);
        link->connected = true;
        link->setWanted = true;
    }
    // Taken once states are kept, and put before them: a change made
    // meanwhile is queued after the snapshot and is the last word.
    std::vector<MqttMessage> first = link->hooks.connected();
    {
        std::lock_guard<std::mutex> guard(link->lock);
        link->states.insert(link->states.begin(), std::make_move_iterator(first.begin()),
                            std::make_move_iterator(first.end()));
    }
    link->metrics.mqttConnected(true);
    link->metrics.mqttProblem("");
    // Unlike `connected`, this stays true until the next session begins, so sessionEnding() can
    // still tell a lost connection from one never made.
    link->sessionConnected = true;
    link->connectedAt = std::chrono::steady_clock::now();
    link->lastLog = "connected";
    link->lastFailure.clear();
    std::fprintf(stderr, "tarvex-gateway: mqtt %s:%d: connected\n", link->config.host.c_str(),
                 link->config.port);
}

// Only logs and raises the flag; the queues are put in order by sessionEnding(). During a stop the
// disconnect is expected and not logged.
void MqttLink::onDisconnect(mosquitto*, void* self, int code) {
    auto* link = static_cast<MqttLink*>(self);
    // A refusal was said by onConnect; the disconnect that follows it is
    // the same cause, not a second one.
    if (!link->refused && !link->stopping) {
        if (link->sessionConnected)
            link->logOnce("connection lost: " + link->errorText(code));
        else
            link->connectFailed(code);
    }
    link->sessionOver = true;
}

// Removes the acknowledged message wherever it stands in the list. At QoS 0 there is no entry to
// find, and the call changes nothing.
void MqttLink::onPublish(mosquitto*, void* self, int messageId) {
    auto* link = static_cast<MqttLink*>(self);
    std::lock_guard<std::mutex> guard(link->lock);
    for (auto it = link->inflight.begin(); it != link->inflight.end(); ++it)
        if (it->id == messageId) {
            link->inflight.erase(it);
            break;
        }
}

// The payload is copied by its length, as it may contain zero bytes and has no terminator. While
// holding, a message the filter did not answer is kept for rebind() to deliver to the new hooks.
void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MqttLink*>(self);
    std::string payload(static_cast<const char*>(message->payload),
                        static_cast<size_t>(message->payloadlen));
    // Called with hookLock held, from serveSocket().
    if (!link->holding) {
        link->hooks.message(message->topic, payload, message->retain);
        return;
    }
    MqttMessage arrived{message->topic, payload, message->retain};
    if (!link->answeredNow || !link->answeredNow(arrived))
        link->held.push_back(std::move(arrived));
}
