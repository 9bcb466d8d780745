// How the fuzz targets read their input: a few setting bytes, then the sizes
// of the pieces in which the remaining line bytes arrive, as reads would
// bring them. A broken invariant aborts, so libFuzzer keeps the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline void require(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "broken invariant: %s\n", invariant);
        std::abort();
    }
}

class PieceFeed {
public:
    // Layout: `settingCount` setting bytes, one byte n, then n % 4 + 1 piece
    // sizes (each byte b stands for b + 1 bytes), then the line bytes.
    PieceFeed(const uint8_t* data, size_t size, size_t settingCount) : data(data), size(size) {
        settings = std::min(settingCount, size);
        size_t cursor = settings;
        size_t sizeCount = cursor < size ? data[cursor++] % 4 + 1 : 1;
        sizesStart = std::min(cursor, size);
        sizesCount = std::min(sizeCount, size - sizesStart);
        lineCursor = sizesStart + sizesCount;
    }

    // A missing setting byte reads as 0.
    uint8_t setting(size_t index) const { return index < settings ? data[index] : 0; }

    // The next piece of line bytes, cut to `room`; its length is 0 only when
    // the line bytes are used up or `room` is 0.
    size_t next(const uint8_t*& piece, size_t room) {
        size_t wanted = sizesCount == 0 ? 1 : data[sizesStart + pieceIndex++ % sizesCount] + 1u;
        size_t length = std::min({wanted, room, size - lineCursor});
        piece = data + lineCursor;
        lineCursor += length;
        return length;
    }

    bool exhausted() const { return lineCursor == size; }

private:
    const uint8_t* data;
    size_t size;
    size_t settings;
    size_t sizesStart;
    size_t sizesCount;
    size_t lineCursor;
    size_t pieceIndex = 0;
};
