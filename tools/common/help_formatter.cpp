// Help text that fits an 80-column terminal.
#include "help_formatter.hpp"

#include <memory>
#include <sstream>

// Splits at any white space, so line breaks and runs of blanks already in `text` are lost. The
// last line gets no newline, and empty text gives an empty string.
std::string wrapText(const std::string& text, size_t width) {
    std::string wrapped;
    std::string line;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The 1 is the joining blank: at width 10, "abcd" and "efghi" still share a line (4 + 1 +
        // 5). A word longer than `width` stays whole on a line of its own.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            wrapped += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return wrapped + line;
}

std::string WrappingFormatter::make_option_desc(const CLI::Option* option) const {
    return wrapText(CLI::Formatter::make_option_desc(option), helpWidth - get_column_width());
}

std::string WrappingFormatter::make_option_name(const CLI::Option* option, bool positional) const {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    for (size_t open; (open = name.find('{')) != std::string::npos;) {
        size_t close = name.find('}', open);
        // A '{' that is never closed stays in the name; without this exit the search would find it
        // again forever.
        if (close == std::string::npos)
            break;
        name.erase(open, close - open + 1);
    }
    return name;
}

std::string WrappingFormatter::make_subcommand(const CLI::App* sub) const {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(),
                             wrapText(sub->get_description(), helpWidth - get_column_width()),
                             get_column_width());
    return out.str();
}

void wrapHelp(CLI::App& app) {
    app.formatter(std::make_shared<WrappingFormatter>());
}
