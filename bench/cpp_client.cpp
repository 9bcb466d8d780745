// A C++ client of the library: askWord through the device object, as a C++
// program on the bus would ask; its floor is the C floor, the same system
// calls without the library.
//
// Usage: cpp_client PATH ADDRESS COMMAND WORD, then block sizes on standard
// input (see sample_blocks.hpp). Every answer is compared with WORD.
#include <memory>
#include <string>

#include "exchange.hpp"
#include "sample_blocks.hpp"

namespace {
const char* const program = "cpp_client";
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        failBench(program, "usage: cpp_client PATH ADDRESS COMMAND WORD");
    const std::string path = argv[1];
    const unsigned address = static_cast<unsigned>(std::stoul(argv[2], nullptr, 0));
    const AWord command(static_cast<unsigned char>(std::stoul(argv[3], nullptr, 0)));
    const int expected = std::stoi(argv[4], nullptr, 0);
    std::shared_ptr<BaseRS485> bus;
    return serveBlocks(program, [&] {
        bus = openRS485(path, 115);
        return SampledLine{[&] {
                               try {
                                   if (bus->askWord(address, command) != expected)
                                       failBench(program, "unexpected answer");
                                   return true;
                               } catch (const BaseRS485::ErrSignal& signal) {
                                   // Silence, or the late tail of an earlier reply.
                                   std::string code = signal.what();
                                   if (code != "DSC" && code != "EER")
                                       failBench(program, code);
                                   return false;
                               }
                           },
                           [&] { bus.reset(); }};
    });
}
