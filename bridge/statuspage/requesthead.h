#pragma once

#include <functional>
#include <string>
#include <string_view>

// A request's head (request line and header lines, up to and with the empty line), read before
// cpp-httplib sees it. The library is lenient where leniency lets a request hide inside another
// (a body length it reads one way and a proxy or the next request another): it skips a header
// line it cannot read, takes the first of two lengths, reads a body on any method, and waits for
// the end of the connection when a POST gives no length. Here each of those is refused, so that
// where one request ends is never in doubt, and the Host is checked against the names this
// server answers to.
struct RequestHead
{
    int status = 0;  // 0: the request may be served; else the answer it gets, and the connection
                     // is closed after it
    std::string why; // for the log, in the bridge's words; never the client's bytes
    long long bodyLength = 0; // with Content-Length; 0 without a body
    bool chunked = false;     // the body comes in chunks: its end is the library's to find
    bool http10 = false;
};

// head: the bytes up to and with the first "\r\n\r\n". maxBody: a longer body is 413 at once.
// hostAllowed: whether the Host header's name (without its port, lower case, no trailing dot)
// names this server; a request for another name gets 421, one a browser sent after a DNS
// rebinding among them.
RequestHead checkRequestHead(std::string_view head, long long maxBody,
                             const std::function<bool(const std::string &host)> &hostAllowed);

// The name of a Host header value: "Bridge.example.:8080" is "bridge.example", "[::1]:80" is
// "::1". Empty for a value that is no host.
std::string hostName(std::string_view value);
