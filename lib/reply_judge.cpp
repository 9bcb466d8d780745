// The header rules: learned reply headers, unanswered requests and the
// headers of frames that came unasked.
#include "reply_judge.hpp"

#include <algorithm>

namespace {
// The entry of `table` to reuse: an unused one, else the least recent.
template <typename Entry, size_t N, typename When>
Entry& oldest(std::array<Entry, N>& table, When when) {
    return *std::min_element(table.begin(), table.end(),
                             [&](const Entry& a, const Entry& b) { return when(a) < when(b); });
}
}  // namespace

void ReplyJudge::opened(Clock::time_point now) {
    waiting[nextWaiting] = Unanswered{{0, 0}, now, true, true};
    nextWaiting = (nextWaiting + 1) % waiting.size();
}

void ReplyJudge::unanswered(Header request, Clock::time_point now) {
    // The oldest goes when all are in use.
    waiting[nextWaiting] = Unanswered{request, now, true, false};
    nextWaiting = (nextWaiting + 1) % waiting.size();
}

const ReplyJudge::Pair* ReplyJudge::learned(Header request) const {
    // A program mostly asks the pair it asked last.
    const Pair& last = pairs[lastPair];
    if (last.known && last.request == request)
        return &last;
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].known && pairs[i].request == request) {
            lastPair = i;
            return &pairs[i];
        }
    return nullptr;
}

bool ReplyJudge::live(const Unanswered& entry, Clock::time_point now) const {
    return entry.used && now - entry.ended <= (entry.anyHeader ? openedKeptFor : unansweredKeptFor);
}

bool ReplyJudge::answersWith(const Unanswered& entry, Header reply) const {
    if (entry.anyHeader || entry.request == reply)
        return true;
    const Pair* pair = learned(entry.request);
    // A device not known to echo may answer with any header.
    return pair == nullptr || pair->reply == reply || pair->reply != entry.request;
}

bool ReplyJudge::isStream(Header header, Clock::time_point now, bool twice) const {
    for (const Unasked& entry : unasked)
        if (entry.sightings > 0 && entry.header == header && now - entry.seen <= unansweredKeptFor)
            return entry.sightings >= streamSightings || (entry.certain && !twice);
    return false;
}

bool ReplyJudge::anyHeaderPending(Clock::time_point now) const {
    for (const Unanswered& entry : waiting) {
        if (!live(entry, now))
            continue;
        const Pair* pair = entry.anyHeader ? nullptr : learned(entry.request);
        if (pair == nullptr || pair->reply != entry.request)
            return true;
    }
    return false;
}

ReplyJudge::Verdict ReplyJudge::judge(Header reply, const Header* request, ReplyHeader mode,
                                      Clock::time_point now) const {
    if (request == nullptr)
        return Verdict::take;
    const Pair* pair = learned(*request);
    // A device that echoes the header answers with no other.
    if (pair != nullptr && pair->reply == *request)
        return reply == *request ? Verdict::take : Verdict::stray;
    // Seen arriving unasked twice: a stream's frame, whatever the request.
    if (isStream(reply, now, true))
        return Verdict::stray;
    if (reply == *request || (pair != nullptr && pair->reply == reply))
        return Verdict::take;
    // Once, when nothing else could have sent it: not this request's either.
    if (isStream(reply, now, false))
        return Verdict::stray;
    if (mode == ReplyHeader::strict)
        return Verdict::stray;
    // Unknown, or a device that answered with another header before: a
    // reply of its own may still follow, else this is its answer.
    return Verdict::provisional;
}

void ReplyJudge::taken(const Header* request, Header reply, Clock::time_point now) {
    if (request == nullptr)
        return;
    Pair* slot = const_cast<Pair*>(learned(*request));
    // Known already (the common case): no write. The least recently
    // learned pair is the one that goes.
    if (slot != nullptr && slot->reply == reply)
        return;
    if (slot == nullptr) {
        slot = &oldest(pairs, [](const Pair& pair) {
            return pair.known ? pair.used : Clock::time_point::min();
        });
        lastPair = static_cast<size_t>(slot - pairs.data());
    }
    *slot = Pair{*request, reply, now, true};
}

void ReplyJudge::discarded(Header reply, Clock::time_point now) {
    // Only a reply that names an unanswered request, by its header or its
    // pair's learned one, is known to be that request's.
    for (Unanswered& entry : waiting) {
        if (!live(entry, now) || entry.anyHeader)
            continue;
        const Pair* pair = learned(entry.request);
        if (entry.request == reply || (pair != nullptr && pair->reply == reply)) {
            entry.used = false;
            return;
        }
    }
    // Answering none of this object's requests: it came unasked.
    sighted(reply, now, !anyHeaderPending(now));
}

bool ReplyJudge::mayBeLate(Header reply, Clock::time_point now) const {
    for (const Unanswered& entry : waiting)
        if (live(entry, now) && answersWith(entry, reply))
            return true;
    return false;
}

bool ReplyJudge::explained(Header header, Clock::time_point now) const {
    for (const Unanswered& entry : waiting) {
        if (!live(entry, now) || entry.anyHeader)
            continue;
        const Pair* pair = learned(entry.request);
        if (entry.request == header || (pair != nullptr && pair->reply == header))
            return true;
    }
    return false;
}

bool ReplyJudge::sighted(Header header, Clock::time_point now, bool certain) {
    Unasked* seen = nullptr;
    for (Unasked& entry : unasked)
        if (entry.sightings > 0 && entry.header == header)
            seen = &entry;
    if (seen != nullptr && now - seen->seen > unansweredKeptFor)
        *seen = Unasked{header, now, 0, false};
    if (seen == nullptr) {
        seen = &oldest(unasked, [](const Unasked& entry) {
            return entry.sightings > 0 ? entry.seen : Clock::time_point::min();
        });
        *seen = Unasked{header, now, 0, false};
    }
    ++seen->sightings;
    seen->seen = now;
    seen->certain = seen->certain || certain;
    return seen->sightings >= streamSightings;
}

bool ReplyJudge::signalMayBeLate(Clock::time_point now) const {
    for (const Unanswered& entry : waiting)
        if (live(entry, now))
            return true;
    return false;
}

bool ReplyJudge::mayBeOurs(Header frame, Clock::time_point now) {
    bool anyHeaderPending = false;
    for (Unanswered& entry : waiting) {
        if (!live(entry, now))
            continue;
        const Pair* pair = entry.anyHeader ? nullptr : learned(entry.request);
        bool named = !entry.anyHeader &&
                     (entry.request == frame || (pair != nullptr && pair->reply == frame));
        if (named) {
            // Its one late reply has come.
            entry.used = false;
            return true;
        }
        anyHeaderPending = anyHeaderPending || answersWith(entry, frame);
    }
    return !sighted(frame, now, !anyHeaderPending) && anyHeaderPending;
}
