// Turns SIGINT and SIGTERM into a flag that a polling loop checks, so the
// loop ends normally and the port's settings are restored on the way out.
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
