// GET /: the status page, one self-contained HTML document (its styles and
// script inline, nothing fetched from elsewhere). The server writes the
// state into it, so it shows the state of its load without JavaScript; its
// script then polls status.json and rewrites the same fields in place.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The page of `status`, a document as statusJson makes it.
std::string statusPage(const nlohmann::ordered_json& status);
