// What one frame heard on the line is, judged by its bytes alone: a signal,
// an intact frame (payload and check byte) or a damaged one, and why.
#pragma once

#include <string>
#include <vector>

struct HeardFrame {
    enum class Shape { Signal, Intact, Damaged };
    Shape shape = Shape::Damaged;
    // Decoded, without the check byte; a signal's one byte.
    std::vector<unsigned char> payload;
    // For a damaged frame: "check byte", "escape", "too short", "cut off"
    // (no END), "too long" (no END within the longest frame), "END only"
    // or "empty".
    std::string damage;
    // The bytes as they were on the line, leading ENDs and END included.
    std::vector<unsigned char> line;
};

// Judges a frame as FrameCutter hands it on.
HeardFrame judgeFrame(const std::vector<unsigned char>& line);
