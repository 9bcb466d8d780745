// Names of the kinds, as the configuration writes them.
#include "gateway_config.hpp"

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
