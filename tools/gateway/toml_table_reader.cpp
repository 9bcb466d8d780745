// Typed reading of one TOML table with compiler-style errors.
#include "toml_table_reader.hpp"

#include <cmath>

#include "config_error.hpp"
#include "shown_text.hpp"

// Keeps a reference to the table but its own copies of both strings, so the parsed document must
// outlive this reader.
TomlTableReader::TomlTableReader(const toml::table& table, const std::string& file,
                                 std::string what)
    : source(table), fileName(file), what(std::move(what)) {}

// Records the key even when it is absent. The getters all look keys up through here, which is how
// finish() can tell known keys from unknown ones.
const toml::node* TomlTableReader::find(const std::string& key) {
    asked.insert(key);
    return source.get(key);
}

void TomlTableReader::fail(const toml::node& node, const std::string& message) const {
    const auto& begin = node.source().begin;
    throw ConfigError(fileName, begin.line, begin.column, message);
}

void TomlTableReader::failHere(const std::string& message) const {
    fail(source, message);
}

// Looks in the table directly, so reporting on a key does not mark it as asked. An absent key has
// no place of its own, so the error then points at the table.
void TomlTableReader::failAt(const std::string& key, const std::string& message) const {
    const toml::node* node = source.get(key);
    fail(node ? *node : static_cast<const toml::node&>(source), message);
}

// As in the other optional getters, an absent key gives nullopt, while a value of the wrong type
// throws at that value's place.
std::optional<std::string> TomlTableReader::text(const std::string& key) {
    const toml::node* node = find(key);
    if (!node)
        return std::nullopt;
    if (!node->is_string())
        fail(*node, "'" + key + "' in " + what + " must be a string");
    return node->as_string()->get();
}

// Both bounds are inclusive: with min 1 and max 10, 10 is returned and 11 throws.
std::optional<long long> TomlTableReader::integer(const std::string& key, long long min,
                                                  long long max) {
    const toml::node* node = find(key);
    if (!node)
        return std::nullopt;
    if (!node->is_integer()) {
        std::string hint = node->is_string() ? " (numbers are written without quotes)" : "";
        fail(*node, "'" + key + "' in " + what + " must be an integer" + hint);
    }
    long long value = node->as_integer()->get();
    if (value < min || value > max)
        fail(*node, "'" + key + "' in " + what + " must be from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", not " + std::to_string(value));
    return value;
}

std::optional<double> TomlTableReader::number(const std::string& key) {
    const toml::node* node = find(key);
    if (!node)
        return std::nullopt;
    // A whole number is accepted too, so 5 reads as 5.0.
    if (node->is_integer())
        return static_cast<double>(node->as_integer()->get());
    if (!node->is_floating_point())
        fail(*node, "'" + key + "' in " + what + " must be a number");
    double value = node->as_floating_point()->get();
    // TOML can spell inf and nan as floats, so the type check alone would let them through.
    if (!std::isfinite(value))
        fail(*node, "'" + key + "' in " + what + " must be a finite number");
    return value;
}

std::optional<bool> TomlTableReader::boolean(const std::string& key) {
    const toml::node* node = find(key);
    if (!node)
        return std::nullopt;
    if (!node->is_boolean())
        fail(*node, "'" + key + "' in " + what + " must be true or false");
    return node->as_boolean()->get();
}

const toml::table* TomlTableReader::table(const std::string& key) {
    const toml::node* node = find(key);
    if (!node)
        return nullptr;
    if (!node->is_table())
        fail(*node, "'" + key + "' must be a table: [" + key + "]");
    return node->as_table();
}

// The pointers refer into the parsed document and are valid only as long as it is. They keep the
// order of the file.
std::vector<const toml::table*> TomlTableReader::tables(const std::string& key) {
    std::vector<const toml::table*> result;
    const toml::node* node = find(key);
    if (!node)
        return result;
    if (!node->is_array_of_tables())
        fail(*node, "'" + key + "' must be a list of tables: [[" + key + "]]");
    // The check above has established that each element is a table, so as_table() gives no null
    // pointers here.
    for (const toml::node& element : *node->as_array())
        result.push_back(element.as_table());
    return result;
}

std::string TomlTableReader::requiredText(const std::string& key) {
    auto value = text(key);
    if (!value)
        failHere(what + " needs '" + key + "'");
    return *value;
}

// A value out of range already throws inside integer(), at the value; only an absent key reaches
// failHere, which reports the table's place and never returns.
long long TomlTableReader::requiredInteger(const std::string& key, long long min, long long max) {
    auto value = integer(key, min, max);
    if (!value)
        failHere(what + " needs '" + key + "'");
    return *value;
}

// Call this after the last getter, since a key not yet asked for counts as unknown. It throws at
// the first such key and looks only at this table's own keys; a nested table needs a reader of its
// own.
void TomlTableReader::finish() const {
    for (const auto& [key, node] : source) {
        std::string name(key.str());
        if (asked.count(name) == 0) {
            // The place of the key itself, not of its value as in fail().
            const auto& begin = key.source().begin;
            throw ConfigError(fileName, begin.line, begin.column,
                              "unknown key '" + shownText(name, false) + "' in " + what);
        }
    }
}
