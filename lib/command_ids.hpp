// One command-id type per request kind, so a command id of one kind cannot be
// handed to another. Only the low 8 bits reach the wire.
#pragma once

template <typename Kind>
struct CommandId {
    explicit constexpr CommandId(int value) : value(value) {}
    constexpr unsigned char wireByte() const { return static_cast<unsigned char>(value & 0xFF); }
    int value;
};

using AByte = CommandId<struct AByteKind>;
using AWord = CommandId<struct AWordKind>;
using ALong = CommandId<struct ALongKind>;
using AData = CommandId<struct ADataKind>;
using SComm = CommandId<struct SCommKind>;
using SByte = CommandId<struct SByteKind>;
using SWord = CommandId<struct SWordKind>;
// Carries the number of data bytes of sendData rather than a command id.
using SData = CommandId<struct SDataKind>;
