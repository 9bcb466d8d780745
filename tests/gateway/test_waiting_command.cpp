// Where a waiting command goes when a reload restarts its bus: the same
// device and command of the new file, wherever they now stand, or nowhere
// when the reload changed what the sender asked for.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "waiting_command.hpp"

namespace {
// Each case builds the same one-device bus twice, lets its reload edit the second copy, and hands
// both to carriedOver together with a waiting command. The result is compared with the case's
// landing: a device and command index in the edited bus, or nothing. Since both buses start out
// identical, the edit is the one difference carriedOver can react to. The cases pair edits that
// merely move or narrow things with edits that change the address, the id, the kind or the fit of
// the argument.
BusConfig oneValveBus() {
    BusConfig bus;
    bus.name = "bus1";
    DeviceConfig valve;
    valve.name = "valve";
    valve.address = 5;
    valve.commands.push_back({"open", CommandKind::byte, 0x21, 0, 10});
    valve.commands.push_back({"blob", CommandKind::data, 0, 1, 3});
    bus.devices.push_back(valve);
    return bus;
}

// The command index counts in oneValveBus: 0 is "open", which takes 0 to 10, and 1 is "blob",
// whose argument is the list of bytes instead of the number.
struct CarryCase {
    const char* name;
    size_t command;
    CommandArgument argument;
    std::function<void(BusConfig&)> reload;
    // Where it lands: device and command index; nullopt when answered.
    std::optional<std::pair<size_t, size_t>> landing;
};

class CarriedOver : public testing::TestWithParam<CarryCase> {};

TEST_P(CarriedOver, KeepsWhatTheSenderAskedFor) {
    const CarryCase& test = GetParam();
    BusConfig from = oneValveBus();
    BusConfig to = oneValveBus();
    test.reload(to);
    WaitingCommand waiting{0, test.command, test.argument, 1, {}};
    std::optional<WaitingCommand> carried = carriedOver(from, waiting, to);
    // Stops the test on a mismatch, so landing holds a value whenever the block below dereferences
    // it.
    ASSERT_EQ(carried.has_value(), test.landing.has_value());
    if (carried) {
        EXPECT_EQ(std::make_pair(carried->device, carried->command), *test.landing);
        EXPECT_EQ(carried->argument.value, test.argument.value);
        // The command set out with one retry left; moving it must neither spend that retry nor
        // grant new ones.
        EXPECT_EQ(carried->busyRetriesLeft, 1);
    }
}

// Shares the name "open" and the id 0x21 with the valve's command, so a search by command alone
// would find the pump at index 0 instead of the valve, now at index 1.
DeviceConfig otherDevice() {
    DeviceConfig other;
    other.name = "pump";
    other.address = 6;
    other.commands.push_back({"open", CommandKind::byte, 0x21, 0, 10});
    return other;
}

// GoogleTest builds each test's name from the case name, so these must stay unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Reloads, CarriedOver,
    testing::Values(
        CarryCase{"unchanged", 0, {7, {}}, [](BusConfig&) {}, std::pair<size_t, size_t>{0, 0}},
        CarryCase{"deviceMovedDown",
                  0,
                  {7, {}},
                  [](BusConfig& bus) { bus.devices.insert(bus.devices.begin(), otherDevice()); },
                  std::pair<size_t, size_t>{1, 0}},
        CarryCase{"commandMovedDown",
                  0,
                  {7, {}},
                  [](BusConfig& bus) {
                      // "open" slides from index 0 to 1; keeping the old index would send 0x22
                      // instead of 0x21.
                      auto& commands = bus.devices[0].commands;
                      commands.insert(commands.begin(), {"close", CommandKind::simple, 0x22, 0, 0});
                  },
                  std::pair<size_t, size_t>{0, 1}},
        CarryCase{"dataWithinItsNewRange",
                  1,
                  {0, {1, 2}},
                  [](BusConfig& bus) { bus.devices[0].commands[1].max = 2; },
                  std::pair<size_t, size_t>{0, 1}},
        CarryCase{
            "deviceRemoved", 0, {7, {}}, [](BusConfig& bus) { bus.devices.clear(); }, std::nullopt},
        CarryCase{"deviceAtAnotherAddress",
                  0,
                  {7, {}},
                  [](BusConfig& bus) { bus.devices[0].address = 9; },
                  std::nullopt},
        CarryCase{
            "commandRemoved",
            0,
            {7, {}},
            [](BusConfig& bus) { bus.devices[0].commands.erase(bus.devices[0].commands.begin()); },
            std::nullopt},
        CarryCase{"anotherCommandId",
                  0,
                  {7, {}},
                  [](BusConfig& bus) { bus.devices[0].commands[0].command = 0x30; },
                  std::nullopt},
        CarryCase{"anotherKind",
                  0,
                  {7, {}},
                  [](BusConfig& bus) { bus.devices[0].commands[0].kind = CommandKind::word; },
                  std::nullopt},
        CarryCase{"argumentPastTheNewMax",
                  0,
                  {7, {}},
                  [](BusConfig& bus) { bus.devices[0].commands[0].max = 5; },
                  std::nullopt},
        CarryCase{"dataPastTheNewMax",
                  1,
                  {0, {1, 2, 3}},
                  [](BusConfig& bus) { bus.devices[0].commands[1].max = 2; },
                  std::nullopt}),
    [](const testing::TestParamInfo<CarryCase>& info) { return info.param.name; });
}  // namespace
