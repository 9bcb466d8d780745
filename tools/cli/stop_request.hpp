// Turns SIGINT and SIGTERM into a flag that a polling loop checks, so the
// loop ends normally and the port's settings are restored on the way out.
// SIGPIPE is ignored meanwhile, so a closed pipe (tarvex stream | head) shows
// as a failed write that ends the loop the same way.
#pragma once

class StopRequest {
public:
    // Installs the handlers; the previous ones come back on destruction.
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    bool requested() const;
};

// Thrown between exchanges once a stop was asked for, so a long command
// (scan, doctor) ends through its destructors with the port restored.
struct Interrupted {};

void throwIfStopRequested();
