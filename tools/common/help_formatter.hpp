// Help text that fits an 80-column terminal: CLI11 prints each description
// on one line however long it is, so this formatter wraps them.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

constexpr size_t helpWidth = 80;

class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option* option) const override;
    // Without the "{default}" that CLI11 keeps in the name of a flag with a value.
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
};

// Gives `app` the wrapping formatter; call before adding subcommands, which
// take their parent's formatter.
void wrapHelp(CLI::App& app);

// `text` broken at blanks into lines of at most `width` characters.
std::string wrapText(const std::string& text, size_t width);
