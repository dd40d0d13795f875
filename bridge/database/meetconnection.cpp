#include "database/meetconnection.h"

#include "database/databaselog.h"
#include "database/hostaddress.h"
#include "database/pgconnect.h"
#include "database/pipeline.h"
#include "database/socketwait.h"

#include <libpq-fe.h>

#include <thread>

namespace {

// How long a connection has, after statements were abandoned at a deadline, to give their
// answers (the cancel request makes the server end them): a connection that recovers within it is
// kept with its prepared statements; one that does not is closed and made anew.
int recoveryMs(int requestTimeoutMs)
{
    return qBound(100, requestTimeoutMs / 2, 1000);
}

} // namespace

MeetConnection::MeetConnection(const DatabaseSettings &settings) : current(settings) {}

MeetConnection::~MeetConnection()
{
    dropConnection(false);
}

void MeetConnection::useSettings(const DatabaseSettings &settings)
{
    current = settings;
    dropConnection(false);
    lastFailedAttempt.reset();
    resolvedHosts.reset();
    primarySearch.reset();
    lastPrimarySearch.reset();
}

ConnectParams MeetConnection::connectParams(const ServerLists &servers) const
{
    ConnectParams params;
    params.host = servers.hosts;
    params.address = servers.addresses;
    params.port = servers.ports;
    params.database = current.databaseName.toUtf8();
    params.user = current.userName.toUtf8();
    params.password = current.password.toUtf8();
    params.connectTimeout = QByteArray::number(qMax(1, current.connectTimeoutSeconds));
    params.userTimeout = QByteArray::number(qMax(1000, current.requestTimeoutMs));
    // The server gives up on a statement by itself too, so that one the bridge abandoned does
    // not hold locks after the cancel request was lost.
    params.options =
        "-c statement_timeout=" + QByteArray::number(qMax(1000, current.requestTimeoutMs));
    return params;
}

QString MeetConnection::notWritableText() const
{
    return QStringLiteral("no server accepts writes: %1 is %2")
        .arg(inUse, isInHotStandby(connection) ? QStringLiteral("a standby (in recovery)")
                                               : QStringLiteral("read-only"));
}

void MeetConnection::refusedWrites()
{
    if (!connection || !writable)
        return;
    qCWarning(lcDatabase).noquote()
        << "the meet database on" << inUse << "refused a write as read-only; looking for a primary";
    writable = false;
    lastPrimarySearch = Clock::now();
}

bool MeetConnection::lookForPrimary()
{
    if (!connection || writable || stopping->isStopped())
        return acceptsWrites();
    if (primarySearch && primarySearch->isDone()) {
        pg_conn *found = primarySearch->take();
        primarySearch.reset();
        if (found) {
            qCInfo(lcDatabase).noquote()
                << "a server accepts writes again:" << connectedServerText(found)
                << "is the meet database's primary now";
            dropConnection(false);
            adopt(found, true);
            noteLinkUp();
            return true;
        }
    }
    const Clock::time_point now = Clock::now();
    if (!primarySearch && resolvedHosts &&
        (!lastPrimarySearch ||
         now - *lastPrimarySearch >= std::chrono::milliseconds(current.retryIntervalMs))) {
        lastPrimarySearch = now;
        // Each server has the connect time-out; one that does not answer must not keep the search
        // from the next.
        primarySearch = std::make_unique<PrimarySearch>(
            connectParams(*resolvedHosts),
            qMax(1, current.connectTimeoutSeconds) * 1000 *
                    int(qMax<qsizetype>(1, resolvedHosts->hosts.count(',') + 1)) +
                1000);
    }
    return false;
}

bool MeetConnection::isOpen() const
{
    return connection && PQstatus(connection) == CONNECTION_OK;
}

int MeetConnection::serverProcessId() const
{
    return isOpen() ? PQbackendPID(connection) : 0;
}

QString MeetConnection::timeLimitText() const
{
    return QStringLiteral("no answer within the time limit (%1 ms)").arg(current.requestTimeoutMs);
}

void MeetConnection::answered()
{
    noteLinkUp();
}

void MeetConnection::lost(const QString &why, bool endSession)
{
    noteLinkDown(why);
    dropConnection(endSession);
}

void MeetConnection::abandoned(int owed)
{
    owedSyncs = owed;
    if (owedSyncs > 1) {
        // Others wait behind it, which would run one after the other (writes taking effect that
        // were reported as not answered): the server's session is ended instead, and the next
        // request connects anew. The database did nothing wrong, so the link's state stays as it
        // is.
        dropConnection(true);
        return;
    }
    recoverBy = QDeadlineTimer(recoveryMs(current.requestTimeoutMs));
    sendCancel(false);
}

void MeetConnection::dropConnection(bool endSession)
{
    preparedStatements.names.clear();
    owedSyncs = 0;
    writable = false;
    // A cancel request still under way was for this connection's statement; the next connection
    // has nothing to wait for.
    cancelPending.reset();
    if (!connection)
        return;
    if (endSession)
        sendCancel(true);
    stopping->watch(-1);
    PQfinish(connection);
    connection = nullptr;
}

void MeetConnection::sendCancel(bool endSession)
{
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return;
    // To the server this session runs on, whichever of the list it is.
    ConnectParams params = connectParams(ServerLists{QByteArray(PQhost(connection)),
                                                     QByteArray(PQhostaddr(connection)),
                                                     QByteArray(PQport(connection))});
    auto done = signalSessionAside(params, PQbackendPID(connection), endSession);
    if (!done) {
        qCWarning(lcDatabase) << "no cancel request sent for an abandoned statement:"
                              << kMaxCancelsUnderWay << "are still under way";
        return;
    }
    // A connection that is kept must not run its next statement before the cancel request has
    // come, or the request would end that one.
    if (!endSession)
        cancelPending = std::move(done);
}

void MeetConnection::noteLinkDown(const QString &why)
{
    // Quitting interrupts the connection; that is no news about the database.
    if ((linkUp || why != linkDownReason) && !stopping->isStopped())
        qCWarning(lcDatabase).noquote() << "meet database unavailable:" << why;
    linkUp = false;
    linkDownReason = why;
}

void MeetConnection::noteLinkUp()
{
    if (!linkUp)
        qCInfo(lcDatabase).noquote()
            << "connected to the meet database on" << inUse
            << (writable ? "(accepts writes)"
                         : "(a standby: reads only; results wait until a primary answers)");
    linkUp = true;
    linkDownReason.clear();
}

bool MeetConnection::connectionLooksDead()
{
    if (PQstatus(connection) != CONNECTION_OK)
        return true;
    // Something to read on an idle connection is the server's farewell ("terminating connection
    // due to administrator command", which the client library hands to the notice receiver) or
    // the end of the stream: the server restarted, or the keepalive gave up on the link. The
    // farewell and the end come in separate reads, so read until nothing is left.
    while (!serverSaidFarewell && socketReadableNow(PQsocket(connection))) {
        if (!PQconsumeInput(connection))
            return true;
    }
    return serverSaidFarewell || PQstatus(connection) != CONNECTION_OK;
}

bool MeetConnection::recover(const QDeadlineTimer &until, bool *failed)
{
    const QDeadlineTimer limit = qMin(until, recoverBy);
    if (!collectOwedAnswers(connection, &owedSyncs, limit, failed))
        return false;
    // The cancel request must not arrive once the next statement runs, or it would end that one.
    while (cancelPending && !*cancelPending) {
        if (limit.hasExpired() || stopping->isStopped())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancelPending.reset();
    return true;
}

std::optional<MeetConnection::Unusable> MeetConnection::ensureUsable(const QDeadlineTimer &until,
                                                                     QString *why, Access access)
{
    const auto forAccess = [&]() -> std::optional<Unusable> {
        if (writable || lookForPrimary() || access == Access::Read)
            return std::nullopt;
        *why = notWritableText();
        return Unusable::NoPrimary;
    };
    if (stopping->isStopped()) {
        *why = QStringLiteral("the bridge is quitting");
        return Unusable::LinkDown;
    }
    if (connection && (owedSyncs > 0 || cancelPending)) {
        bool failed = false;
        if (!recover(until, &failed)) {
            if (!failed && !recoverBy.hasExpired()) {
                // The server is still ending the statements abandoned before; this request has no
                // time left to wait for that.
                *why = timeLimitText();
                return Unusable::NoTime;
            }
            qCInfo(lcDatabase) << (failed ? "the connection to the meet database failed while "
                                            "statements abandoned at the time limit ended"
                                          : "the connection to the meet database did not "
                                            "recover from statements abandoned at the time "
                                            "limit; connecting again");
            dropConnection(!failed);
        }
    }
    if (connection && !connectionLooksDead())
        return forAccess();
    if (connection) {
        qCInfo(lcDatabase) << "the connection to the meet database has gone; connecting again";
        dropConnection(false);
    }

    const Clock::time_point now = Clock::now();
    if (lastFailedAttempt &&
        now - *lastFailedAttempt < std::chrono::milliseconds(current.retryIntervalMs)) {
        *why = linkDownReason;
        return Unusable::LinkDown;
    }
    if (!connect(until, why)) {
        if (stopping->isStopped())
            return Unusable::LinkDown;
        // The pause runs from the end of the attempt: one that waited out its time-out must not be
        // followed by another at once.
        lastFailedAttempt = Clock::now();
        // The name may lead elsewhere by the next attempt.
        resolvedHosts.reset();
        noteLinkDown(*why);
        return Unusable::LinkDown;
    }
    lastFailedAttempt.reset();
    noteLinkUp();
    return forAccess();
}

std::optional<MeetConnection::ServerLists>
MeetConnection::hostAddresses(const QDeadlineTimer &until, QString *why)
{
    if (resolvedHosts)
        return resolvedHosts;
    QString listError;
    const std::optional<QList<DatabaseServer>> servers =
        parseDatabaseServers(current.hostName, current.port, &listError);
    if (!servers) {
        *why = QStringLiteral("the meet database's servers '%1' cannot be used: %2")
                   .arg(current.hostName, listError);
        return std::nullopt;
    }
    // Every address of every name, each an entry of the client library's lists, so that a
    // server listening on one of a name's addresses only is still reached.
    QList<QByteArray> hosts, addresses, ports;
    QString firstFailure;
    for (const DatabaseServer &server : *servers) {
        QString failure;
        const std::optional<QList<QByteArray>> found =
            resolveHostWithin(server.host.toUtf8(), until, *stopping, server.host,
                              current.requestTimeoutMs, &failure);
        if (!found) {
            if (firstFailure.isEmpty())
                firstFailure = failure;
            continue;
        }
        for (const QByteArray &address : *found) {
            hosts << server.host.toUtf8();
            addresses << address;
            ports << QByteArray::number(server.port);
        }
    }
    if (hosts.isEmpty()) {
        *why = firstFailure;
        return std::nullopt;
    }
    resolvedHosts = ServerLists{hosts.join(','), addresses.join(','), ports.join(',')};
    return resolvedHosts;
}

pg_conn *MeetConnection::open(const ServerLists &servers, const QByteArray &targetSessionAttrs,
                              const QDeadlineTimer &until, QString *why, bool *timedOut)
{
    // The connect time-out is each address's (the client library moves on to the next when one
    // does not answer), so the whole attempt may take it once per address.
    const qsizetype addresses = servers.hosts.count(',') + 1;
    const QDeadlineTimer connectLimit(
        std::chrono::seconds(qMax(1, current.connectTimeoutSeconds) * addresses));
    const bool requestCuts = until.deadlineNSecs() < connectLimit.deadlineNSecs();
    ConnectParams params = connectParams(servers);
    params.targetSessionAttrs = targetSessionAttrs;
    QString failure;
    const auto watch = [this](int socket) { stopping->watch(socket); };
    pg_conn *opened =
        openWithin(params, requestCuts ? until : connectLimit, watch, &failure, timedOut);
    if (opened)
        return opened;
    const QString named = current.serversText();
    // Name the limit that cut the attempt: the connect time-out, or the request's own time when
    // less of it was left.
    if (*timedOut && requestCuts)
        failure = QStringLiteral("no answer from %1 within the request's time limit (%2 ms)")
                      .arg(named)
                      .arg(current.requestTimeoutMs);
    else if (*timedOut)
        failure = QStringLiteral("no answer from %1 within %2 s")
                      .arg(named)
                      .arg(qMax(1, current.connectTimeoutSeconds) * addresses);
    *why = failure;
    return nullptr;
}

void MeetConnection::adopt(pg_conn *opened, bool acceptsWrites)
{
    connection = opened;
    writable = acceptsWrites;
    inUse = connectedServerText(opened);
    serverSaidFarewell = false;
    PQsetNoticeReceiver(connection, &MeetConnection::receiveNotice, this);
    stopping->watch(PQsocket(connection));
}

bool MeetConnection::connect(const QDeadlineTimer &until, QString *why)
{
    const std::optional<ServerLists> servers = hostAddresses(until, why);
    if (!servers)
        return false;

    // The password stays out of the log.
    qCDebug(lcDatabase).noquote() << "connecting to" << current.serversText() << "database"
                                  << current.databaseName << "as" << current.userName;
    // A server that accepts writes first, for the results and for start lists with the latest
    // results in them; a standby only when no such server answers.
    bool timedOut = false;
    if (pg_conn *primary = open(*servers, "read-write", until, why, &timedOut)) {
        primarySearch.reset();
        adopt(primary, true);
        return true;
    }
    // Only a server that answered but takes no writes is worth a second attempt: one that did
    // not answer in time, or refused, would only make the request wait twice.
    const bool readOnlyAnswered =
        why->contains(QLatin1String("hot standby")) || why->contains(QLatin1String("read-only"));
    if (stopping->isStopped() || until.hasExpired() || timedOut ||
        (!readOnlyAnswered && servers->hosts.count(',') == 0))
        return false;
    QString standbyFailure;
    if (pg_conn *standby = open(*servers, "any", until, &standbyFailure, &timedOut)) {
        adopt(standby, false);
        lastPrimarySearch = Clock::now();
        qCWarning(lcDatabase).noquote()
            << "no server of" << current.serversText() << "accepts writes (" << why->simplified()
            << "); reading from" << inUse << "meanwhile";
        return true;
    }
    *why = standbyFailure;
    return false;
}

void MeetConnection::receiveNotice(void *self, const PGresult *notice)
{
    if (isFatal(notice))
        static_cast<MeetConnection *>(self)->serverSaidFarewell = true;
}
