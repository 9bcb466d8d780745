/// @file
/// One command-id type per request kind, so a command id of one kind cannot be
/// handed to another. Only the low 8 bits reach the wire.
#pragma once

/// A command id for the request kind `Kind`; construct one explicitly, such
/// as `AWord(0x10)`. Never throws.
template <typename Kind>
struct CommandId {
    /// Keeps `value`; only its low 8 bits go on the wire.
    explicit constexpr CommandId(int value) : value(value) {}
    /// The byte sent on the wire: the low 8 bits of value.
    constexpr unsigned char wireByte() const { return static_cast<unsigned char>(value & 0xFF); }
    /// The id as given.
    int value;
};

/// Command id of BaseRS485::askByte.
using AByte = CommandId<struct AByteKind>;
/// Command id of BaseRS485::askWord.
using AWord = CommandId<struct AWordKind>;
/// Command id of BaseRS485::askLong.
using ALong = CommandId<struct ALongKind>;
/// Command id of BaseRS485::askData.
using AData = CommandId<struct ADataKind>;
/// Command id of BaseRS485::sendSimpleCommand.
using SComm = CommandId<struct SCommKind>;
/// Command id of BaseRS485::sendByteCommand.
using SByte = CommandId<struct SByteKind>;
/// Command id of BaseRS485::sendWordCommand.
using SWord = CommandId<struct SWordKind>;
/// Carries the number of data bytes of BaseRS485::sendData rather than a
/// command id.
using SData = CommandId<struct SDataKind>;
