// Typed reading of one TOML table that refuses, with the file and place,
// wrong types, values out of range and keys nobody asked for.
#pragma once

#include <toml++/toml.h>

#include <optional>
#include <set>
#include <string>

class TomlTableReader {
public:
    // `what` names the table in messages, such as "[mqtt]".
    TomlTableReader(const toml::table& table, const std::string& file, std::string what);

    std::optional<std::string> text(const std::string& key);
    std::optional<long long> integer(const std::string& key, long long min, long long max);
    std::optional<double> number(const std::string& key);
    std::optional<bool> boolean(const std::string& key);
    const toml::table* table(const std::string& key);
    // An array of tables ([[key]]); empty when the key is absent.
    std::vector<const toml::table*> tables(const std::string& key);

    std::string requiredText(const std::string& key);
    long long requiredInteger(const std::string& key, long long min, long long max);

    // Refuses every key that no getter asked for.
    void finish() const;

    [[noreturn]] void fail(const toml::node& node, const std::string& message) const;
    [[noreturn]] void failHere(const std::string& message) const;
    // The place of a key's value, for checks made after reading it.
    [[noreturn]] void failAt(const std::string& key, const std::string& message) const;

    const std::string& file() const { return fileName; }

private:
    const toml::node* find(const std::string& key);

    const toml::table& source;
    std::string fileName;
    std::string what;
    std::set<std::string> asked;
};
