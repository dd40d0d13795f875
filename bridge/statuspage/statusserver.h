#pragma once

#include "statuspage/guardedhttpserver.h"
#include "statuspage/tokenthrottle.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <thread>

class StatusBoard;

// The status page's HTTP side on cpp-httplib, on threads of its own: which path answers what,
// which method each takes, and who may ask for a resend. What it serves it reads from the board;
// a resend it hands to its owner.
//
//   GET  /               the page
//   GET  /page.js        its script
//   GET  /status.json    the status as data
//   GET  /journal.json   the journal's waiting entries
//   GET  /metrics        Prometheus' text format
//   POST /journal/resend {"keys": [...]} or {} for all waiting; "Authorization: Bearer TOKEN"
class StatusServer
{
public:
    // Called on one of the page's threads (empty keys: every waiting entry).
    using Resend = std::function<void(const QStringList &keys)>;

    // hosts: the names besides this machine's own, "localhost" and IP addresses that a request's
    // Host may give (a name the meet's DNS gives the bridge); others get 421, so that a web page
    // on another site cannot read the page through a name it points at this address.
    StatusServer(StatusBoard &board, const QByteArray &token, const ConnectionLimits &limits,
                 const QStringList &hosts, Resend resend);
    // Stops listening and waits for the connections under way to end.
    ~StatusServer();

    // Binds the address here, then serves it on the server's own threads; false with why when
    // the address cannot be listened on. host: a numeric address ("::" for every network).
    bool listen(const QString &host, quint16 port, QString *why);
    bool isListening() const { return listening.joinable(); }
    // Whether a request's Host (lower case, without port) names this bridge.
    bool hostAllowed(const std::string &host) const;
    quint16 port() const { return boundPort; }

private:
    void answer(const httplib::Request &request, httplib::Response &response) const;
    void resend(const httplib::Request &request, httplib::Response &response) const;

    StatusBoard &board;
    QByteArray token;
    QStringList hostNames; // lower case, without a trailing dot
    mutable TokenThrottle throttle;
    Resend handOver;
    GuardedHttpServer http;
    std::thread listening;
    quint16 boundPort = 0;
};
