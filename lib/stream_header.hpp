/// @file
/// The first byte of a stream frame: the tag in bits 0 to 4 and the
/// sequence number in bits 5 and 6; bit 7 is not used.
#pragma once

/// The highest tag a stream frame can carry.
constexpr unsigned maxStreamTag = 0x1F;

/// The tag of a stream frame headed by `header`, 0 to 31.
constexpr unsigned streamTag(unsigned char header) {
    return header & maxStreamTag;
}

/// The sequence number of a stream frame headed by `header`, 0 to 3.
constexpr unsigned streamSequence(unsigned char header) {
    return (header >> 5) & 3;
}

/// The first byte of a stream frame with `tag` and `sequence`; only their
/// low 5 and 2 bits count.
constexpr unsigned char streamHeader(unsigned tag, unsigned sequence) {
    return static_cast<unsigned char>((tag & maxStreamTag) | (sequence & 3) << 5);
}
