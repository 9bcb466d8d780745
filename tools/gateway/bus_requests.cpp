// The requests the gateway makes of a device, as outcomes.
#include "bus_requests.hpp"

namespace {
// Runs `request` on a fresh outcome and returns that outcome whether or not the call throws. A
// request that returns normally leaves the kind at answered unless it sets another one itself, as
// sendCommand does.
template <typename Request>
RequestOutcome attempt(Request request) {
    RequestOutcome outcome;
    try {
        request(outcome);
    } catch (const BaseRS485::ErrSignal& signal) {
        outcome.kind = RequestOutcome::Kind::signal;
        outcome.error = signal.what();
        // A text the signal table does not know gives code 0; the text itself stays in `error`.
        outcome.signal = Signal::code(outcome.error).value_or(0);
    } catch (const BaseRS485::ErrFatal& fatal) {
        outcome.kind = RequestOutcome::Kind::fatal;
        outcome.error = fatal.what();
    } catch (const std::runtime_error& error) {
        // Such as a file that is no terminal after a device was replaced.
        outcome.kind = RequestOutcome::Kind::fatal;
        outcome.error = error.what();
    }
    return outcome;
}
}  // namespace

RequestOutcome askPoint(BaseRS485& line, int address, const PointConfig& point) {
    auto to = static_cast<unsigned>(address);
    return attempt([&](RequestOutcome& outcome) {
        switch (point.kind) {
        case PointKind::byte:
            outcome.raw = line.askByte(to, AByte(point.command));
            break;
        case PointKind::word:
            outcome.raw = line.askWord(to, AWord(point.command));
            break;
        case PointKind::longValue:
            outcome.raw = line.askLong(to, ALong(point.command));
            break;
        case PointKind::data:
            outcome.data = line.askData(to, AData(point.command));
            break;
        }
    });
}

// The argument must already be checked against the command, because the casts narrow without a
// test. A word of 40000 becomes -25536 as a short, which is the same sixteen bits.
RequestOutcome sendCommand(BaseRS485& line, int address, const CommandConfig& command,
                           const CommandArgument& argument) {
    auto to = static_cast<unsigned>(address);
    return attempt([&](RequestOutcome& outcome) {
        switch (command.kind) {
        case CommandKind::simple:
            outcome.raw = line.sendSimpleCommand(to, SComm(command.command));
            break;
        case CommandKind::byte:
            outcome.raw =
                line.sendByteCommand(to, SByte(command.command), static_cast<char>(argument.value));
            break;
        case CommandKind::word:
            outcome.raw = line.sendWordCommand(to, SWord(command.command),
                                               static_cast<short>(argument.value));
            break;
        case CommandKind::data:
            // The request is sized by the bytes at hand, so three bytes give SData(3); the
            // configured command id plays no part.
            outcome.raw =
                line.sendData(to, SData(static_cast<int>(argument.bytes.size())), argument.bytes);
            break;
        }
        // Busy arrives here as a return value, not as an exception. Recording it as ACW makes
        // busy() true, which is what the worker tests before it queues a delayed retry.
        if (outcome.raw == BaseRS485::BUSY) {
            outcome.kind = RequestOutcome::Kind::signal;
            outcome.signal = SignalCode::ACW;
            outcome.error = Signal::abbrev(SignalCode::ACW);
        }
    });
}
