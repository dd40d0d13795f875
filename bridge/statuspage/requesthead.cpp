#include "statuspage/requesthead.h"

#include <cctype>
#include <vector>

namespace {

// RFC 9110's token characters: a method or a header name.
bool isTokenChar(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

RequestHead refused(int status, std::string why)
{
    RequestHead head;
    head.status = status;
    head.why = std::move(why);
    return head;
}

} // namespace

std::string hostName(std::string_view value)
{
    value = trimmed(value);
    if (value.empty())
        return {};
    std::string_view name;
    std::string_view rest;
    if (value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string_view::npos || close == 1)
            return {};
        name = value.substr(1, close - 1);
        rest = value.substr(close + 1);
        for (const char c : name) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return {};
        }
    } else {
        const size_t colon = value.find(':');
        name = value.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
        for (const char c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
                return {};
        }
    }
    if (!rest.empty()) {
        if (rest.front() != ':' || rest.size() > 6)
            return {};
        for (const char c : rest.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return {};
        }
    }
    std::string host = lower(name);
    if (!host.empty() && host.back() == '.' && value.front() != '[')
        host.pop_back();
    return host;
}

RequestHead checkRequestHead(std::string_view head, long long maxBody,
                             const std::function<bool(const std::string &host)> &hostAllowed)
{
    // Every line ends with CRLF; a lone CR or LF is where two readers of the same bytes part.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r') {
            if (i + 1 >= head.size() || head[i + 1] != '\n')
                return refused(400, "a lone CR in the request's head");
            lines.push_back(head.substr(start, i - start));
            start = i + 2;
            ++i;
        } else if (head[i] == '\n') {
            return refused(400, "a line of the request's head not ended by CRLF");
        } else if (head[i] == '\0') {
            return refused(400, "a NUL byte in the request's head");
        }
    }
    // The head ends with an empty line, and only there.
    if (lines.size() < 2 || !lines.back().empty() || start != head.size())
        return refused(400, "a request's head without its end");
    lines.pop_back();

    RequestHead result;
    const std::string_view requestLine = lines.front();
    const size_t firstSpace = requestLine.find(' ');
    const size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return refused(400, "a request line that is not METHOD PATH VERSION");
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(lastSpace + 1);
    if (!isToken(method) || target.empty() || target.find(' ') != std::string_view::npos)
        return refused(400, "a request line that is not METHOD PATH VERSION");
    if (version == "HTTP/1.0")
        result.http10 = true;
    else if (version != "HTTP/1.1")
        return refused(400, "a request that is not HTTP/1.0 or HTTP/1.1");

    int lengths = 0;
    int encodings = 0;
    int hosts = 0;
    std::string_view length;
    std::string_view encoding;
    std::string_view host;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.front() == ' ' || line.front() == '\t')
            return refused(400, "a header line folded onto the next");
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return refused(400, "a header line that is not NAME: VALUE");
        const std::string name = lower(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            ++lengths;
            length = value;
        } else if (name == "transfer-encoding") {
            ++encodings;
            encoding = value;
        } else if (name == "host") {
            ++hosts;
            host = value;
        }
    }

    if (lengths > 1)
        return refused(400, "two Content-Length headers");
    if (encodings > 1)
        return refused(400, "two Transfer-Encoding headers");
    if (lengths > 0 && encodings > 0)
        return refused(400, "both Content-Length and Transfer-Encoding");
    if (encodings > 0) {
        if (result.http10)
            return refused(400, "Transfer-Encoding in an HTTP/1.0 request");
        if (lower(encoding) != "chunked")
            return refused(400, "a Transfer-Encoding other than chunked");
        result.chunked = true;
    }
    if (lengths > 0) {
        // At most 18 digits, so that the value fits before it is compared.
        if (length.empty() || length.size() > 18)
            return refused(400, "a Content-Length that is not a length");
        long long value = 0;
        for (const char c : length) {
            if (c < '0' || c > '9')
                return refused(400, "a Content-Length that is not a length");
            value = value * 10 + (c - '0');
        }
        if (value > maxBody)
            return refused(413, "a body of more than " + std::to_string(maxBody) + " bytes");
        result.bodyLength = value;
    }
    if ((result.bodyLength > 0 || result.chunked) && method != "POST")
        return refused(400, "a body on a " + std::string(method) + " request");

    if (hosts > 1)
        return refused(400, "two Host headers");
    if (hosts == 0) {
        if (!result.http10)
            return refused(400, "an HTTP/1.1 request without Host");
    } else {
        const std::string name = hostName(host);
        if (name.empty())
            return refused(400, "a Host header that is no host");
        if (hostAllowed && !hostAllowed(name))
            return refused(421, "a request for a host name this bridge does not answer to");
    }
    return result;
}
