/*
 * Connects the bridge core and the status tracker to a StatusBoard that a separately threaded
 * StatusServer reads. Core signals feed the board's counters. publish() rebuilds the board's
 * facts, with the token and database passwords stripped out, whenever the status changes, after
 * each resend and, once the server listens, every second. listen() records the address and tries
 * to bind. On failure a single-shot 5 s timer calls tryListening() again until a bind succeeds. A
 * resend asked for through the page comes back to this object's thread as a queued call and is
 * passed on to the core.
 */
#include "statuspage/statuspage.h"

#include "core/bridgecore.h"
#include "core/statustracker.h"
#include "journal/journalwatcher.h"
#include "line/lineaddress.h"
#include "statuspage/statuspagelog.h"
#include "statuspage/statusserver.h"

#include <QDateTime>
#include <QHostAddress>

StatusPage::StatusPage(BridgeCore &core, StatusTracker &tracker, const QString &token,
                       const ConnectionLimits &limits, QObject *parent)
    : QObject(parent), core(core), tracker(tracker), token(token), limits(limits)
{
    connect(&core, &BridgeCore::requestAnswered, this,
            [this](const QString &code, qint64 milliseconds) {
                board.requestAnswered(code, milliseconds);
            });
    // The board receives the same stored and journalled flags that the core reports for each
    // results table.
    connect(&core, &BridgeCore::resultsHandled, this, [this](const ResultsReport &report) {
        board.resultsHandled(report.stored, report.journalled);
    });
    // Every resend adds its stored count to the metrics, whoever asked for it.
    connect(&core, &BridgeCore::journalResent, this, [this](const ResendRun &run) {
        board.journalResent(run.storedCount());
        // Only a resend this page asked for is reported on it; the window reports its own.
        if (resendAskedHere && run.sender == ResultsJournal::Sender::Operator) {
            // For example "14:03:27: " followed by the outcome text, shown as the page's last
            // resend.
            lastResend = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral(": ") + resendOutcomeText(run);
            // Cleared so that a later resend from another source is not reported as this page's.
            resendAskedHere = false;
        }
        // The journal's waiting entries changed, so the board is refreshed at once instead of
        // waiting for the next tick.
        publish();
    });
    connect(&tracker, &StatusTracker::statusChanged, this, &StatusPage::publish);
    // The journal is asked of its watcher (which reads the file again only when it changed) on
    // this beat too, since another program may resend it (hytekbridge --resend-journal beside the
    // service).
    refresh.setInterval(1000);
    connect(&refresh, &QTimer::timeout, this, &StatusPage::publish);
    // Filled once here, so the board already holds facts before any server can read it.
    publish();

    // Single-shot: tryListening() restarts it after each failure, so retries stop by themselves
    // once a bind succeeds.
    retry.setSingleShot(true);
    retry.setInterval(5000);
    connect(&retry, &QTimer::timeout, this, &StatusPage::tryListening);
}

// The server is stopped and its threads are ended before the board and this object go.
StatusPage::~StatusPage() = default;

void StatusPage::listen(const HostAndPort &where)
{
    // Kept so that every retry uses the same address.
    address = where;
    tryListening();
}

void StatusPage::publish()
{
    StatusFacts facts;
    const QStringList hidden = secrets();
    // Every text that reaches the board goes through the same list of secrets: the status, the
    // last resend and the journal reading.
    facts.status = withoutSecrets(tracker.status(), hidden);
    // Without a token the page offers no resend, and the server answers 403 to one.
    facts.resendAllowed = !token.isEmpty();
    facts.lastResend = withoutSecrets(lastResend, hidden);
    // The masked facts and journal go to the board, along with the tracker's status as it stands,
    // unmasked.
    board.publish(facts, withoutSecrets(core.journal().reading(), hidden), tracker.status());
}

void StatusPage::tryListening()
{
    // A null result means the host is not an address of this machine. It is reported as the
    // failure without trying to bind.
    const QHostAddress host = listeningAddress(address.host);
    // A new server is built on every attempt. If the bind fails, the candidate is destroyed when
    // this function returns.
    auto candidate = std::make_unique<StatusServer>(board, token.toUtf8(), limits, hostNames,
                                                    [this](const QStringList &keys) {
                                                        // On the page's thread: the resend goes to
                                                        // the core on its own thread, the way the
                                                        // window's Resend goes.
                                                        QMetaObject::invokeMethod(
                                                            this,
                                                            [this, keys] {
                                                                // Runs on this object's thread, so the flag is set
                                                                // before the core can emit journalResent for this
                                                                // resend.
                                                                resendAskedHere = true;
                                                                core.resendJournal(keys);
                                                            },
                                                            Qt::QueuedConnection);
                                                    });
    QString failure;
    if (host.isNull())
        failure = QStringLiteral("not an IP address of this machine");
    else if (candidate->listen(host.toString(), quint16(address.port), &failure)) {
        server = std::move(candidate);
        // The one-second refresh starts only once something is listening to read the board.
        refresh.start();
        qCInfo(lcStatusPage).noquote()
            << "status page on"
            << QStringLiteral("http://%1/")
                   .arg(hostAndPortText({address.host, int(server->port())}))
            << (token.isEmpty() ? "(read-only: no [status] token in the settings file)"
                                : "(resend with the token)");
        lastFailure.clear();
        return;
    }
    // The warning is logged only when the reason changes, so a port taken for minutes gives one
    // line and not one every 5 s.
    if (failure != lastFailure) {
        lastFailure = failure;
        qCWarning(lcStatusPage).noquote()
            << "cannot listen on" << hostAndPortText(address)
            << "for the status page:" << lastFailure << "(trying again every 5 s)";
    }
    // Reached on every failure, including a repeated reason that was not logged.
    retry.start();
}

bool StatusPage::isListening() const
{
    return server && server->isListening();
}

quint16 StatusPage::port() const
{
    // 0 until a bind has succeeded.
    return server ? server->port() : 0;
}

QStringList StatusPage::secrets() const
{
    // The settings token first, then every database password the core holds. These are the strings
    // removed from what the page shows.
    return QStringList{token} + core.databasePasswords();
}
