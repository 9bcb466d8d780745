// The JSON documents the tool prints keep their keys in the order they were
// written, which is the order the docs show.
#pragma once

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
