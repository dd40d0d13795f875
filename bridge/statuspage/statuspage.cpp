#include "statuspage/statuspage.h"

#include "core/bridgecore.h"
#include "core/statustracker.h"
#include "database/databasesettings.h"
#include "line/lineaddress.h"
#include "statuspage/statuspagelog.h"
#include "statuspage/statusserver.h"

#include <QDateTime>

StatusPage::StatusPage(BridgeCore &core, StatusTracker &tracker, const QString &token,
                       const ConnectionLimits &limits, QObject *parent)
    : QObject(parent), core(core), tracker(tracker), token(token),
      journal(core.resultsJournalPath())
{
    running.start();
    connect(&core, &BridgeCore::requestAnswered, this,
            [this](const QString &code, qint64 milliseconds) {
                metrics.requestAnswered(code, milliseconds);
            });
    connect(&core, &BridgeCore::resultsHandled, this, [this](const ResultsReport &report) {
        metrics.resultsHandled(report.stored, report.journalled);
    });
    connect(&core, &BridgeCore::journalResent, this, [this](const ResendRun &run) {
        metrics.journalResent(run.storedCount());
        // Only a resend this page asked for is reported on it; the window reports its own.
        if (resendAskedHere) {
            lastResend = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral(": ") + resendOutcomeText(run);
            resendAskedHere = false;
        }
    });

    StatusServer::Sources sources;
    sources.facts = [this] {
        StatusFacts facts;
        facts.status = withoutSecrets(this->tracker.status(), secrets());
        facts.uptimeSeconds = running.elapsed() / 1000;
        facts.resendAllowed = !this->token.isEmpty();
        facts.lastResend = withoutSecrets(lastResend, secrets());
        return facts;
    };
    sources.journal = [this] { return withoutSecrets(journal.reading(), secrets()); };
    sources.metrics = [this] {
        return metrics.text(this->tracker.status(), running.elapsed() / 1000);
    };
    sources.resend = [this](const QStringList &keys) {
        resendAskedHere = true;
        this->core.resendJournal(keys);
    };
    sources.responded = [this](int status) { metrics.pageResponded(status); };

    socket = new GuardedTcpServer(limits, this);
    connect(
        socket, &GuardedTcpServer::connectionRefused, this, [this](int status, const QString &why) {
            metrics.pageResponded(status);
            qCInfo(lcStatusPage).noquote() << "closed a connection with" << status << "for" << why;
        });
    server = new StatusServer(sources, token.toUtf8(), this);

    retry.setSingleShot(true);
    retry.setInterval(5000);
    connect(&retry, &QTimer::timeout, this, &StatusPage::tryListening);
}

StatusPage::~StatusPage() = default;

void StatusPage::listen(const HostAndPort &where)
{
    address = where;
    tryListening();
}

void StatusPage::tryListening()
{
    if (socket->listen(listeningAddress(address.host), quint16(address.port))) {
        // The HTTP server takes its connections from this socket, which keeps the limits.
        server->bind(socket);
        qCInfo(lcStatusPage).noquote()
            << "status page on"
            << QStringLiteral("http://%1/")
                   .arg(hostAndPortText({address.host, int(socket->serverPort())}))
            << (token.isEmpty() ? "(read-only: no [status] token in the settings file)"
                                : "(resend with the token)");
        lastFailure.clear();
        return;
    }
    if (socket->errorString() != lastFailure) {
        lastFailure = socket->errorString();
        qCWarning(lcStatusPage).noquote()
            << "cannot listen on" << hostAndPortText(address)
            << "for the status page:" << lastFailure << "(trying again every 5 s)";
    }
    retry.start();
}

bool StatusPage::isListening() const
{
    return socket->isListening();
}

quint16 StatusPage::port() const
{
    return socket->serverPort();
}

QStringList StatusPage::secrets() const
{
    return {token, DatabaseSettings::instance()->password, core.databasePassword()};
}
