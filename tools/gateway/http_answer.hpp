// An HTTP answer and its text on the wire; every answer closes its
// connection.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct HttpAnswer {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // Further header fields, such as Allow.
    std::vector<std::pair<std::string, std::string>> headers;
};

// A short plain-text answer, such as a refusal.
HttpAnswer plainAnswer(int status, std::string body);

// The status line, the header fields and, unless `withBody` is false (the
// answer to HEAD), the body.
std::string httpAnswerText(const HttpAnswer& answer, bool withBody);
