// HTTP answers as text.
#include "http_answer.hpp"

namespace {
// Turns an HttpAnswer into the text sent to the client: status line, header fields, blank line and
// body.
const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    // An unlisted status still works, with an empty phrase after its number.
    default:
        return "";
    }
}
}  // namespace

HttpAnswer plainAnswer(int status, std::string body) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// Content-Length gives the body's full size even when the body is left out, as an answer to HEAD
// should.
std::string httpAnswerText(const HttpAnswer& answer, bool withBody) {
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       reasonPhrase(answer.status) + "\r\nContent-Type: " + answer.contentType +
                       "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
    // Names and values go out as they are, so they must hold no line breaks.
    for (const auto& [name, value] : answer.headers)
        text += name + ": " + value + "\r\n";
    text += "Connection: close\r\n\r\n";
    if (withBody)
        text += answer.body;
    return text;
}
