// The requests whose own reply never came, and the judgement of a data
// reply's header against them and the current request.
#include "recent_requests.hpp"

void RecentRequests::remember(const unsigned char* request, size_t length, Clock::time_point now) {
    if (length < 2)
        return;
    // The oldest goes when all are in use.
    entries[next] = Entry{{request[0], request[1]}, now, true};
    next = (next + 1) % entries.size();
}

bool RecentRequests::takeStray(const unsigned char* header, const unsigned char* request,
                               size_t length, ReplyHeader mode, Clock::time_point now) {
    bool hasHeader = length >= 2;
    bool ownHeader = hasHeader && header[0] == request[0] && header[1] == request[1];
    if (ownHeader)
        return false;
    bool stray = mode == ReplyHeader::strict && hasHeader;
    for (Entry& entry : entries) {
        if (!entry.used)
            continue;
        if (now - entry.ended > unansweredKeptFor) {
            entry.used = false;
            continue;
        }
        if (entry.header[0] == header[0] && entry.header[1] == header[1]) {
            entry.used = false;
            stray = true;
            break;
        }
    }
    return stray;
}
