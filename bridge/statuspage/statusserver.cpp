#include "statuspage/statusserver.h"

#include "statuspage/accesstoken.h"
#include "statuspage/statuspagelog.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

QHttpServerResponse json(const QJsonObject &object, Status status = Status::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"),
                               QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse error(Status status, const QString &why)
{
    return json(QJsonObject{{QStringLiteral("error"), why}}, status);
}

struct Route
{
    const char *path;
    Method method;
};

constexpr Route kRoutes[] = {
    {"/", Method::Get},
    {"/page.js", Method::Get},
    {"/status.json", Method::Get},
    {"/journal.json", Method::Get},
    {"/metrics", Method::Get},
    {"/journal/resend", Method::Post},
};

const Route *routeFor(const QString &path)
{
    for (const Route &route : kRoutes) {
        if (path == QLatin1String(route.path))
            return &route;
    }
    return nullptr;
}

} // namespace

StatusServer::StatusServer(const Sources &sources, const QByteArray &token, QObject *parent)
    : QAbstractHttpServer(parent), sources(sources), token(token)
{
}

bool StatusServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    send(answer(request), request, socket);
    return true;
}

void StatusServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    send(error(Status::NotFound, QStringLiteral("no such page")), request, socket);
}

QHttpServerResponse StatusServer::answer(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const Route *route = routeFor(path);
    if (!route)
        return error(Status::NotFound, QStringLiteral("no such page"));
    if (request.method() != route->method) {
        QHttpServerResponse refused =
            error(Status::MethodNotAllowed,
                  QStringLiteral("%1 takes %2 only")
                      .arg(path, route->method == Method::Post ? QStringLiteral("POST")
                                                               : QStringLiteral("GET")));
        refused.setHeader("Allow", route->method == Method::Post ? "POST" : "GET");
        return refused;
    }
    if (route->method == Method::Post)
        return resend(request);

    const QLatin1String p(route->path);
    if (p == QLatin1String("/"))
        return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"),
                                   statusPageHtml(sources.facts(), sources.journal()));
    if (p == QLatin1String("/page.js"))
        return QHttpServerResponse(QByteArrayLiteral("text/javascript; charset=utf-8"),
                                   statusPageScript());
    if (p == QLatin1String("/status.json"))
        return json(statusJson(sources.facts()));
    if (p == QLatin1String("/journal.json"))
        return json(journalJson(sources.journal(), sources.facts().lastResend));
    return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                               sources.metrics());
}

QHttpServerResponse StatusServer::resend(const QHttpServerRequest &request)
{
    const QString from = request.remoteAddress().toString();
    if (token.isEmpty())
        return error(Status::Forbidden,
                     QStringLiteral("the page is read-only: no token is set in the settings file"));
    if (!tokenMatches(bearerToken(request.headers()), token)) {
        qCWarning(lcStatusPage).noquote()
            << "refused a resend from" << from << "without the right token";
        QHttpServerResponse refused =
            error(Status::Unauthorized, QStringLiteral("the token is missing or wrong"));
        refused.setHeader("WWW-Authenticate", "Bearer");
        return refused;
    }

    QStringList keys;
    const QByteArray body = request.body().trimmed();
    if (!body.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (!document.isObject())
            return error(Status::BadRequest,
                         QStringLiteral("the body is not a JSON object: {\"keys\": [...]} or {}"));
        const QJsonValue chosen = document.object().value(QStringLiteral("keys"));
        if (!chosen.isUndefined() && !chosen.isNull()) {
            if (!chosen.isArray())
                return error(Status::BadRequest, QStringLiteral("keys is not a list"));
            const QJsonArray list = chosen.toArray();
            for (const QJsonValue &key : list) {
                if (!key.isString() || key.toString().isEmpty())
                    return error(Status::BadRequest,
                                 QStringLiteral("keys holds something other than entry keys"));
                keys << key.toString();
            }
            // An empty list chooses nothing, which must not turn into "all of them".
            if (keys.isEmpty())
                return error(Status::BadRequest, QStringLiteral("keys is empty"));
        }
    }
    qCInfo(lcStatusPage).noquote()
        << "resend asked for from" << from << "of"
        << (keys.isEmpty() ? QStringLiteral("every waiting entry")
                           : QStringLiteral("%1 chosen entries").arg(keys.size()));
    sources.resend(keys);
    return json(QJsonObject{{QStringLiteral("accepted"), true},
                            {QStringLiteral("entries"),
                             keys.isEmpty() ? QJsonValue(QStringLiteral("all waiting"))
                                            : QJsonValue(keys.size())}},
                Status::Accepted);
}

void StatusServer::send(QHttpServerResponse &&response, const QHttpServerRequest &request,
                        QTcpSocket *socket)
{
    // The page is the bridge's live state: never from a cache, never inside another site's
    // frame, its script only from here.
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; connect-src 'self'; "
                       "style-src 'unsafe-inline'; form-action 'none'; frame-ancestors 'none'");
    if (sources.responded)
        sources.responded(int(response.statusCode()));
    response.write(makeResponder(request, socket));
}
