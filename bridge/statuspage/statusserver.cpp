/*
 * Serves the status page with cpp-httplib on the server's own thread. One route table drives both
 * the pre-routing check and the handler registration. The pre-routing check answers an unknown
 * path with 404 and a wrong method with 405 before any body is read. GET routes render whatever
 * the StatusBoard holds. The POST route checks the throttle and the bearer token, parses the
 * chosen keys and hands them to the owner's callback. The library's hooks report every answered or
 * refused status back to the board for the metrics. The destructor stops the server and joins its
 * thread, so nothing touches the board after this object goes.
 */
#include "statuspage/statusserver.h"

#include "statuspage/accesstoken.h"
#include "statuspage/pagesocket.h"
#include "statuspage/statusboard.h"
#include "statuspage/statuspagelog.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace {

// Get also covers HEAD, which the pre-routing check treats as a GET.
enum class Method
{
    Get,
    Post
};

struct Route
{
    const char *path;
    Method method;
};

// One table for both the early 404/405 check and the handler registration, so the two cannot list
// different paths.
constexpr Route kRoutes[] = {
    {"/", Method::Get},
    {"/page.js", Method::Get},
    {"/status.json", Method::Get},
    {"/journal.json", Method::Get},
    {"/metrics", Method::Get},
    {"/journal/resend", Method::Post},
};

// Exact comparison only: "/metrics/" and "/Metrics" are both 404.
const Route *routeFor(const std::string &path)
{
    for (const Route &route : kRoutes) {
        if (path == route.path)
            return &route;
    }
    return nullptr;
}

void setBody(httplib::Response &response, const QByteArray &body, const char *type)
{
    response.set_content(body.constData(), size_t(body.size()), type);
}

// Compact JSON, with status 200 unless a caller gives another.
void json(httplib::Response &response, const QJsonObject &object, int status = 200)
{
    response.status = status;
    setBody(response, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}

// Every error body has the same shape, {"error": "..."}, whether the refusal comes from the page
// or from the library.
void error(httplib::Response &response, int status, const QString &why)
{
    json(response, QJsonObject{{QStringLiteral("error"), why}}, status);
}

// The library's own refusals, in words.
QString refusalText(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("the request is not HTTP as this page reads it");
    case 413:
        return QStringLiteral("the request is too large");
    case 414:
        return QStringLiteral("the request's path is too long");
    case 416:
        return QStringLiteral("the range asked for is not there");
    case 421:
        return QStringLiteral("this bridge does not answer to that host name");
    }
    return QStringLiteral("the request was refused");
}

// The library hands out bytes, and paths are read as UTF-8 for messages.
QString text(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

StatusServer::StatusServer(StatusBoard &board, const QByteArray &token,
                           const ConnectionLimits &limits, const QStringList &hosts,
                           Resend handOverResend)
    : board(board), token(token), handOver(std::move(handOverResend)), http(limits)
{
    // The machine's own names, read once: the page's threads must not ask the resolver.
    QStringList names = hosts;
    // The resolver is read here on the constructing thread. The domain form is added only when a
    // local domain is set.
    names << QHostInfo::localHostName();
    if (!QHostInfo::localDomainName().isEmpty())
        names << QHostInfo::localHostName() + QLatin1Char('.') + QHostInfo::localDomainName();
    // Names are normalized the way hostAllowed receives a Host, so "Bridge.Meet.LAN." becomes
    // "bridge.meet.lan". Empty names and duplicates are dropped.
    for (QString name : std::as_const(names)) {
        name = name.trimmed().toLower();
        if (name.endsWith(QLatin1Char('.')))
            name.chop(1);
        if (!name.isEmpty() && !hostNames.contains(name))
            hostNames << name;
    }
    // The library gives each request's Host to this object's own check.
    http.hostAllowed = [this](const std::string &host) { return hostAllowed(host); };
    http.log = [](const std::string &line) {
        qCInfo(lcStatusPage).noquote() << QString::fromStdString(line);
    };
    // The page is the bridge's live state: never from a cache, never inside another site's
    // frame, its script only from here. On every answer, the library's own errors too.
    http.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; "
         "form-action 'none'; frame-ancestors 'none'"},
    });
    // Paths and methods are told apart here, before a body is read: an unknown path or a wrong
    // method is answered at once, and its connection closed (every error closes it), so an
    // unread body is never taken for the next request.
    http.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        // Unmatched paths end here without reaching any handler.
        const Route *route = routeFor(request.path);
        if (!route) {
            error(response, 404, QStringLiteral("no such page"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // HEAD is allowed wherever GET is.
        const bool get = request.method == "GET" || request.method == "HEAD";
        const bool post = request.method == "POST";
        // The Allow header names the single method the route takes, as a 405 answer should.
        if ((route->method == Method::Get && !get) || (route->method == Method::Post && !post)) {
            const char *allowed = route->method == Method::Post ? "POST" : "GET";
            error(
                response, 405,
                QStringLiteral("%1 takes %2 only").arg(text(request.path), QLatin1String(allowed)));
            response.set_header("Allow", allowed);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Unhandled lets the library read the request and dispatch it to the handler registered
        // below.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The library's own refusals (a request line it cannot parse, a body over the limit) come
    // without a body: they get one that says why, as the page's own errors do.
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &response) {
            // An error the page has already written, such as the 404 or 405 above, keeps its own
            // body.
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            // The library's status stays as it is. Only a JSON body explaining it is added.
            error(response, response.status, refusalText(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    // The same handler serves every route and dispatches on the method. Pre-routing guarantees
    // that a POST reaches only /journal/resend.
    for (const Route &route : kRoutes) {
        const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
            if (request.method == "POST")
                resend(request, response);
            else
                answer(request, response);
        };
        if (route.method == Method::Get)
            http.Get(route.path, handler);
        else
            http.Post(route.path, handler);
    }
    // Every answered status is counted in the metrics, along with refusals that carry a status.
    // Status 0 has none to count.
    http.answered = [&board](int status) { board.pageResponded(status); };
    http.refused = [&board](int status) {
        if (status != 0)
            board.pageResponded(status);
    };
}

// The thread is joinable only after listen() succeeded, so a server that never bound has nothing
// to stop.
StatusServer::~StatusServer()
{
    if (listening.joinable()) {
        http.stopServing();
        listening.join();
    }
}

bool StatusServer::hostAllowed(const std::string &host) const
{
    // An address names this bridge whichever it is: a rebinding needs a name to point elsewhere.
    const QString name = QString::fromStdString(host);
    // Any literal IPv4 or IPv6 address passes, since naming the machine by address gives no other
    // site's name to point here.
    if (!QHostAddress(name).isNull())
        return true;
    // "localhost" and any name under it, such as "page.localhost", are accepted.
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    return hostNames.contains(name);
}

// Port 0 asks the system for a free port, and the port actually bound is kept for port().
bool StatusServer::listen(const QString &host, quint16 port, QString *why)
{
    const std::string address = host.toStdString();
    int bound = port;
    if (port == 0)
        bound = http.bind_to_any_port(address);
    else if (!http.bind_to_port(address, port))
        bound = -1;
    // bind_to_any_port gives a negative value on failure, and a failed bind_to_port is mapped to
    // -1, so this one test covers both paths.
    if (bound <= 0) {
        *why = QString::fromStdString(pagesocket::lastError());
        return false;
    }
    boundPort = quint16(bound);
    // From here isListening() is true. The destructor ends this thread.
    listening = std::thread([this] { http.serve(); });
    return true;
}

// The final branch is /metrics: pre-routing lets through only the five GET paths, and the other
// four are tested above it.
void StatusServer::answer(const httplib::Request &request, httplib::Response &response) const
{
    const std::string &path = request.path;
    if (path == "/")
        setBody(response, statusPageHtml(board.facts(), board.journal()),
                "text/html; charset=utf-8");
    else if (path == "/page.js")
        setBody(response, statusPageScript(), "text/javascript; charset=utf-8");
    else if (path == "/status.json")
        json(response, statusJson(board.facts()));
    else if (path == "/journal.json")
        json(response, journalJson(board.journal(), board.facts().lastResend));
    else
        setBody(response, board.metricsText(), "text/plain; version=0.0.4; charset=utf-8");
}

void StatusServer::resend(const httplib::Request &request, httplib::Response &response) const
{
    std::string address = request.remote_addr;
    if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos)
        address.erase(0, 7);
    const QString from = QString::fromStdString(address);
    // A read-only page refuses before the throttle is consulted, so no record is made for it.
    if (token.isEmpty()) {
        error(response, 403,
              QStringLiteral("the page is read-only: no token is set in the settings file"));
        return;
    }
    // The headers are copied into Qt pairs because the bearer token is read from that form.
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto &[name, value] : request.headers)
        headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    // An address that got the token wrong too often waits before its next try is even
    // checked; other addresses are not slowed.
    const std::chrono::milliseconds wait = throttle.waitFor(address);
    // The seconds are rounded up, so a wait of 1200 ms is reported as 2 s and a client that waits
    // that long will be checked.
    if (wait.count() > 0) {
        http.tally().note("refused a resend without checking its token: too many wrong tokens",
                          address);
        error(response, 429,
              QStringLiteral("too many wrong tokens from this address: try again in %1 s")
                  .arg((wait.count() + 999) / 1000));
        response.set_header("Retry-After", std::to_string((wait.count() + 999) / 1000));
        return;
    }
    // A wrong token extends this address's pause for its next try.
    if (!tokenMatches(bearerToken(headers), token)) {
        throttle.wrongToken(address);
        http.tally().note("refused a resend without the right token", address);
        error(response, 401, QStringLiteral("the token is missing or wrong"));
        response.set_header("WWW-Authenticate", "Bearer");
        return;
    }
    // The right token erases the address's record, so its earlier wrong tries no longer count.
    throttle.rightToken(address);

    QStringList keys;
    // An empty or all-whitespace body means every waiting entry.
    const QByteArray body = QByteArray::fromStdString(request.body).trimmed();
    if (!body.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        // A body that does not parse, or parses to an array or a scalar, is rejected.
        if (!document.isObject())
            return error(response, 400,
                         QStringLiteral("the body is not a JSON object: {\"keys\": [...]} or {}"));
        const QJsonValue chosen = document.object().value(QStringLiteral("keys"));
        // A missing or null "keys" also means every waiting entry.
        if (!chosen.isUndefined() && !chosen.isNull()) {
            if (!chosen.isArray())
                return error(response, 400, QStringLiteral("keys is not a list"));
            const QJsonArray list = chosen.toArray();
            for (const QJsonValue &key : list) {
                // One bad element rejects the whole request, and nothing is handed over.
                if (!key.isString() || key.toString().isEmpty())
                    return error(response, 400,
                                 QStringLiteral("keys holds something other than entry keys"));
                keys << key.toString();
            }
            // An empty list chooses nothing, which must not turn into "all of them".
            if (keys.isEmpty())
                return error(response, 400, QStringLiteral("keys is empty"));
        }
    }
    qCInfo(lcStatusPage).noquote()
        << "resend asked for from" << from << "of"
        << (keys.isEmpty() ? QStringLiteral("every waiting entry")
                           : QStringLiteral("%1 chosen entries").arg(keys.size()));
    // Called on the server's thread. StatusPage's callback only queues the resend onto its own
    // thread.
    handOver(keys);
    // 202 means the resend was accepted and queued, not that it has finished. "entries" is either
    // "all waiting" or the number of keys chosen.
    json(response,
         QJsonObject{{QStringLiteral("accepted"), true},
                     {QStringLiteral("entries"), keys.isEmpty()
                                                     ? QJsonValue(QStringLiteral("all waiting"))
                                                     : QJsonValue(keys.size())}},
         202);
}
