// Names of the kinds, as the configuration writes them, and the arguments
// a command of each kind can take.
#include "gateway_config.hpp"

#include "base_rs485.hpp"

// No default case, so a compiler that checks enum switches can point out a kind added to the enum
// but not here. The final return serves a value outside the enumerators.
const char* pointKindName(PointKind kind) {
    switch (kind) {
    case PointKind::byte:
        return "byte";
    case PointKind::word:
        return "word";
    case PointKind::longValue:
        return "long";
    case PointKind::data:
        return "data";
    }
    return "";
}

const char* commandKindName(CommandKind kind) {
    switch (kind) {
    case CommandKind::simple:
        return "simple";
    case CommandKind::byte:
        return "byte";
    case CommandKind::word:
        return "word";
    case CommandKind::data:
        return "data";
    }
    return "";
}

// One range covers both readings of an argument, from the signed lowest to the unsigned highest:
// -1 and 255 both fit a byte.
ArgumentRange argumentRange(CommandKind kind) {
    switch (kind) {
    case CommandKind::simple:
        return {};
    case CommandKind::byte:
        return {-128, 255};
    case CommandKind::word:
        return {-32768, 65535};
    case CommandKind::data:
        return {0, static_cast<long long>(BaseRS485::maxSendDataLength)};
    }
    return {};
}
