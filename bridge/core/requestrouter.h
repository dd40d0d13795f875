#pragma once

#include "database/meetcontext.h"
#include "protocol/codeset.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>
#include <memory>

class HytekDispatcher;
class LineLink;
class MeetDatabaseQueue;
struct ResultsReport;

// The road of a packet from the line to its reply: what is answered here and at once, what goes
// to the meet database and in which choice of competition and session, what waits while a choice
// settles, and that the replies go out in the order the requests came in, only to the connection
// they were asked on. At most kMaxWaitingRequests wait for the database; past that a request gets
// its failure answer at once.
class RequestRouter : public QObject
{
    Q_OBJECT

public:
    // choiceNow: the choice a request is answered in, read when it is handed on. journalPath:
    // where results refused past the cap are kept (empty: the default journal).
    RequestRouter(LineLink &line, MeetDatabaseQueue &meet, std::function<MeetChoice()> choiceNow,
                  CodeSet codeSet, const QString &journalPath, QObject *parent = nullptr);
    ~RequestRouter() override;

    // One packet from the line.
    void handlePacket(const QByteArray &packet);
    // The meet database's answer to the oldest request handed to it: the whole reply packet, or
    // empty when the request gets none; code is empty for a packet that was not one.
    void onAnswered(const QString &code, const QByteArray &reply);

    // While a new server's competition and session are being loaded, requests wait for them: the
    // timing software asking right after start-up must get the start list, not "NOK". Their time
    // limit runs from their arrival all the same. Releasing hands them on in the choice of then.
    void hold() { holding = true; }
    void release();
    bool isHolding() const { return holding; }

    // Requests handed to the database, or held, and not answered yet.
    int requestsInProgress() const { return int(pending.size() + held.size()); }
    static constexpr int kMaxWaitingRequests = 64;
    // Requests refused since start because too many were waiting.
    quint64 requestsRefused() const { return refusedCount; }

Q_SIGNALS:
    void requestAnswered(const QString &code, qint64 milliseconds);
    // A results body refused past the cap, journalled when it could be.
    void resultsHandled(const ResultsReport &report);

private:
    struct Waiting
    {
        QByteArray bytes;
        quint64 connection = 0;
        QElapsedTimer since;
        QDeadlineTimer arrived;
    };

    void dispatch(const Waiting &packet);
    void refuse(const QByteArray &packet);
    // Answers a packet on this thread with the answers that need no database (or none).
    void answerHere(const QByteArray &packet);
    void refuseResults(const QString &body, bool fromFinishLynx);

    LineLink &line;
    MeetDatabaseQueue &meet;
    CodeSet codeSet;
    QString journalPath;
    class NoMeet;
    std::unique_ptr<NoMeet> noMeet;
    std::unique_ptr<HytekDispatcher> localDispatcher;
    std::function<MeetChoice()> choiceNow;
    bool holding = false;
    QList<Waiting> held;
    QQueue<Waiting> pending;
    bool flooding = false;
    quint64 refusedCount = 0;
};
