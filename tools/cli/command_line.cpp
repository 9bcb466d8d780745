// What the command line asks for, read before CLI11 parses it.
#include "command_line.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {
// Edits (insert, delete, change, swap two neighbours) from a to b.
size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the edits that turn the first i characters of a into the first j of b; row and
    // column 0 are pure insertions and deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap costs one edit instead of two changes: for "aks" and "ask", d[3][3] becomes
            // d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}
}  // namespace

CLI::App* findCommand(CLI::App& app, const std::string& name) {
    // The empty filter makes CLI11 return every registered subcommand; the call without an
    // argument would give only those already parsed.
    for (CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>()))
        if (sub->get_name() == name)
            return sub;
    return nullptr;
}

namespace {
// Whether any of `flags` comes before a "--".
bool hasFlag(int argc, const char* const* argv, std::initializer_list<const char*> flags) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--")
            break;
        for (const char* flag : flags)
            if (arg == flag)
                return true;
    }
    return false;
}
}  // namespace

bool wantsJson(int argc, const char* const* argv) {
    return hasFlag(argc, argv, {"--json", "-j"});
}

bool asksForHelpOrVersion(int argc, const char* const* argv) {
    return hasFlag(argc, argv, {"--help", "-h", "--version"});
}

bool asksForVersionOnly(int argc, const char* const* argv) {
    return hasFlag(argc, argv, {"--version"}) && !hasFlag(argc, argv, {"--help", "-h"});
}

std::string commandWord(const CLI::App& app, int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--")
            return i + 1 < argc ? argv[i + 1] : "";
        // An empty word or a lone "-" is not an option, so it counts as the command word.
        if (arg.size() < 2 || arg[0] != '-')
            return arg;
        // The value is already attached, so the next word must not be skipped.
        if (arg.find('=') != std::string::npos)
            continue;
        // An unknown option yields null and is taken to have no value, so the word after it is
        // examined as usual.
        const CLI::Option* option = app.get_option_no_throw(arg);
        // An option that takes a value takes the next word with it.
        if (option != nullptr && option->get_expected_min() > 0)
            ++i;
    }
    return "";
}

std::string nearestCommand(const CLI::App& app, const std::string& word) {
    std::string nearest;
    size_t best = 3;  // more edits than two is another word
    for (const CLI::App* sub : app.get_subcommands(std::function<bool(const CLI::App*)>())) {
        size_t distance = editDistance(word, sub->get_name());
        // The second test rejects a match that costs as many edits as the name has letters, such
        // as two edits against a two-letter name. On a tie the earlier subcommand stays.
        if (distance < best && distance < sub->get_name().size()) {
            best = distance;
            nearest = sub->get_name();
        }
    }
    return nearest;
}
