#pragma once

#include "statuspage/statusdocuments.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QStringList>

#include <functional>

class QHttpServerResponse;

// The status page's HTTP side: which path answers what, which method each takes, and who may ask
// for a resend. What it serves comes from its owner through the Sources; it keeps nothing itself.
//
//   GET  /               the page
//   GET  /page.js        its script
//   GET  /status.json    the status as data
//   GET  /journal.json   the journal's waiting entries
//   GET  /metrics        Prometheus' text format
//   POST /journal/resend {"keys": [...]} or {} for all waiting; "Authorization: Bearer TOKEN"
class StatusServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Sources
    {
        std::function<StatusFacts()> facts;
        std::function<JournalReading()> journal;
        std::function<QByteArray()> metrics;
        // Hands a resend to the bridge (empty keys: every waiting entry).
        std::function<void(const QStringList &keys)> resend;
        // Counts a response by its HTTP status.
        std::function<void(int status)> responded;
    };

    StatusServer(const Sources &sources, const QByteArray &token, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    QHttpServerResponse answer(const QHttpServerRequest &request);
    QHttpServerResponse resend(const QHttpServerRequest &request);
    void send(QHttpServerResponse &&response, const QHttpServerRequest &request,
              QTcpSocket *socket);

    Sources sources;
    QByteArray token;
};
