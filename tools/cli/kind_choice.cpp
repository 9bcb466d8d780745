/*
 * Builds a CLI11 validator that checks a kind's name against a map and replaces it with its enum
 * number, which CLI11 can then convert.
 */
#include "kind_choice.hpp"

#include <vector>

CLI::Validator kindChoice(const std::map<std::string, RequestKind>& kinds) {
    std::vector<std::string> known;
    // In the order people think of them, not alphabetically.
    for (const char* name : {"byte", "word", "long", "data", "simple"})
        if (kinds.count(name))
            known.push_back(name);
    std::string names;
    for (size_t i = 0; i < known.size(); ++i)
        names += (i == 0 ? "" : i + 1 == known.size() ? " or " : ", ") + known[i];
    // `kinds` is captured by reference, so the map must outlive the validator; `names` is copied.
    return CLI::Validator(
        [&kinds, names](std::string& text) -> std::string {
            std::string lower = CLI::detail::to_lower(text);
            auto found = kinds.find(lower);
            if (found == kinds.end())
                return "'" + text + "' is not one of " + names;
            text = std::to_string(static_cast<int>(found->second));
            return {};
        },
        "");
}
