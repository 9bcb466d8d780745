// The status page's own state, kept from the outputs' calls.
#include "status_board.hpp"

#include "hex_text.hpp"

namespace {
// Keeps the latest state of each bus, device and point in vectors whose indexes match the
// configuration's own. A call from a bus thread finds its BusState by the address of the
// BusConfig, takes that bus's lock alone and updates the state. show() takes the board's lock, and
// view() then takes each bus's lock in turn to copy the state out, so the order is board before
// bus. follow() swaps the configuration pointer and the states together under the board's lock.
double secondsSinceEpoch(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

double secondsNow() {
    return secondsSinceEpoch(std::chrono::system_clock::now());
}

// The busy share is measured over about this long, in samples this far apart.
constexpr double busyWindowSeconds = 10;
constexpr double busySampleSeconds = 1;
}  // namespace

// loadedAt is declared before buses and so is set first, which busStates relies on here. The
// configuration is kept by pointer, not copied.
StatusBoard::StatusBoard(const GatewayConfig& config, std::string configFile)
    : configFile(std::move(configFile)),
      config(&config),
      loadedAt(secondsNow()),
      buses(busStates(config, loadedAt)) {}

void StatusBoard::follow(const GatewayConfig& reloaded) {
    double now = secondsNow();
    // Built before the lock is taken, so that the lock covers only the swap.
    std::vector<std::unique_ptr<BusState>> states = busStates(reloaded, now);
    std::lock_guard<std::mutex> guard(lock);
    config = &reloaded;
    loadedAt = now;
    buses = std::move(states);
}

std::vector<std::unique_ptr<StatusBoard::BusState>> StatusBoard::busStates(
    const GatewayConfig& config, double now) {
    std::vector<std::unique_ptr<BusState>> states;
    for (const BusConfig& bus : config.buses) {
        // Held through a pointer: a BusState contains a mutex and could not be moved when the
        // vector grows.
        auto state = std::make_unique<BusState>();
        state->shown.since = now;
        for (const DeviceConfig& device : bus.devices) {
            DeviceView shown;
            shown.since = now;
            shown.points.resize(device.points.size());
            state->shown.devices.push_back(std::move(shown));
            state->history.emplace_back(device.points.size());
        }
        // This first sample means busySamples is never empty, so view() calls back() and front()
        // without a check.
        state->busySamples.push_back(BusySample{now, 0});
        states.push_back(std::move(state));
    }
    return states;
}

// Compares addresses, not names: a BusConfig of another configuration gives null, and the callers
// then drop the call.
StatusBoard::BusState* StatusBoard::stateOf(const BusConfig& bus) const {
    // Only bus threads call this, and the set of buses changes only while
    // none runs.
    for (size_t b = 0; b < config->buses.size(); ++b)
        if (&config->buses[b] == &bus)
            return buses[b].get();
    return nullptr;
}

void StatusBoard::reading(const Reading& reading) {
    BusState* state = stateOf(*reading.bus);
    if (!state)
        return;
    // Subtracting the start of the configuration's vector gives the index. This holds only for
    // references into those vectors; a copied device or point would give a meaningless one.
    size_t device = static_cast<size_t>(reading.device - reading.bus->devices.data());
    size_t point = static_cast<size_t>(reading.point - reading.device->points.data());
    double time = secondsSinceEpoch(reading.time);
    bool data = reading.point->kind == PointKind::data;
    std::lock_guard<std::mutex> guard(state->lock);
    PointView& shown = state->shown.devices[device].points[point];
    shown.polledAt = time;
    // A failed poll changes only polledAt and error. The last value and its readAt stay, so an old
    // value can be shown beside the failure.
    if (!reading.ok) {
        shown.error = reading.error;
        return;
    }
    shown.error.clear();
    shown.known = true;
    shown.readAt = time;
    if (data) {
        shown.data = hexText(reading.data);
    } else {
        shown.value = reading.value();
        state->history[device][point].add(time, shown.value);
    }
}

void StatusBoard::availability(const BusConfig& bus, const DeviceConfig& device, bool online) {
    BusState* state = stateOf(bus);
    if (!state)
        return;
    size_t index = static_cast<size_t>(&device - bus.devices.data());
    double now = secondsNow();
    std::lock_guard<std::mutex> guard(state->lock);
    DeviceView& shown = state->shown.devices[index];
    shown.online = online;
    shown.since = now;
}

void StatusBoard::portState(const BusConfig& bus, bool open, const std::string& why) {
    BusState* state = stateOf(bus);
    if (!state)
        return;
    double now = secondsNow();
    std::lock_guard<std::mutex> guard(state->lock);
    BusView& shown = state->shown;
    // A port that keeps failing the same way is one state, not a new one
    // every retry.
    if (shown.tried && shown.open == open && shown.problem == why)
        return;
    // Without this flag, a first report of a closed port with an empty reason would equal the
    // initial state and be dropped.
    shown.tried = true;
    shown.open = open;
    shown.problem = open ? "" : why;
    shown.since = now;
}

std::string StatusBoard::show(const Metrics& metrics, const Render& render) const {
    std::lock_guard<std::mutex> guard(lock);
    // Taken under the board's lock, which is held until render returns, so follow() cannot swap
    // the configuration in between.
    Metrics::Snapshot figures = metrics.snapshot();
    return render(*config, figures, view(figures));
}

StatusBoard::View StatusBoard::view(const Metrics::Snapshot& metrics) const {
    View view;
    view.configFile = configFile;
    view.loadedAt = loadedAt;
    // Between a reload's two follow() calls the metrics may be of the other
    // configuration; then the buses are left out rather than mismatched.
    if (metrics.config != config)
        return view;
    double now = secondsNow();
    for (size_t b = 0; b < buses.size(); ++b) {
        const BusState& state = *buses[b];
        std::lock_guard<std::mutex> busGuard(state.lock);
        BusView shown = state.shown;
        for (size_t d = 0; d < shown.devices.size(); ++d)
            for (size_t p = 0; p < shown.devices[d].points.size(); ++p)
                shown.devices[d].points[p].recent = state.history[d][p].inOrder();
        double sum = metrics.buses[b].roundTrips.sum;
        std::vector<BusySample>& samples = state.busySamples;
        // Samples are taken when a page is rendered, not by a timer. After a long pause the oldest
        // one left may be far older than the window, and the share then covers all the time since.
        if (now - samples.back().time >= busySampleSeconds)
            samples.push_back(BusySample{now, sum});
        // The front goes once the next sample is old enough to span the window: with samples at 0,
        // 1 and 11 s and now at 11, the one at 0 is dropped and the span is 10 s.
        while (samples.size() > 2 && now - samples[1].time >= busyWindowSeconds)
            samples.erase(samples.begin());
        double span = now - samples.front().time;
        // A sum of 3 s at the front and 7 s now, 10 s apart, gives 0.4. With no span the share
        // stays -1, not known.
        if (span > 0)
            shown.busyShare = (sum - samples.front().roundTripSum) / span;
        view.buses.push_back(std::move(shown));
    }
    return view;
}
