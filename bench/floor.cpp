// The C floor: one exchange's system calls and nothing else, with the request
// frame precomputed; every reply is compared with the expected one after its
// clock stops, and one that differs (the late tail of an earlier reply on a
// stalled machine) counts as lost.
//
// Usage: floor PATH REQUEST_HEX REPLY_HEX, then block sizes on standard input
// (see sample_blocks.hpp).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "floor_exchange.hpp"
#include "number_text.hpp"
#include "sample_blocks.hpp"

namespace {
const char* const program = "floor";

// The request and the reply as given on the command line; the timed loop never parses.
std::vector<unsigned char> hexArgument(const char* text) {
    auto bytes = parseHex(text);
    if (!bytes)
        failBench(program, std::string("not a hex byte string: ") + text);
    return *bytes;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        failBench(program, "usage: floor PATH REQUEST_HEX REPLY_HEX");
    const std::string path = argv[1];
    const std::vector<unsigned char> request = hexArgument(argv[2]);
    const std::vector<unsigned char> expected = hexArgument(argv[3]);
    unsigned char reply[128];
    return serveBlocks(program, [&] {
        int fd = floor_open(path.c_str());
        if (fd < 0)
            failBench(program, "open " + path + ": " + std::strerror(-fd));
        return SampledLine{[&, fd] {
                               int length = floor_exchange(fd, request.data(),
                                                           static_cast<int>(request.size()), reply);
                               if (length < 0)
                                   failBench(program, std::strerror(-length));
                               // The tail of a reply that came too late for the
                               // exchange before counts as lost, as EER would.
                               return static_cast<size_t>(length) == expected.size() &&
                                      std::memcmp(reply, expected.data(), expected.size()) == 0;
                           },
                           [fd] { close(fd); }};
    });
}
