#pragma once

#include "line/hostandport.h"
#include "statuspage/guardedhttpserver.h"
#include "statuspage/statusboard.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class BridgeCore;
class StatusServer;
class StatusTracker;

// The operator's view for a browser on the meet's network: the window's status block, the
// journal's waiting entries with their resend, and metrics, over HTTP. A view of the core like the
// window: it learns from the core's signals and the status tracker, and hands a resend to the
// core, which sends it on its database thread exactly as the window's journal list does.
//
// The HTTP server runs on threads of its own and reads only the board, which this object (on the
// core's thread) keeps current; a resend comes back to this thread as a queued call.
class StatusPage : public QObject
{
    Q_OBJECT

public:
    // token: what a resend must carry; empty: the page is read-only.
    StatusPage(BridgeCore &core, StatusTracker &tracker, const QString &token,
               const ConnectionLimits &limits = {}, QObject *parent = nullptr);
    ~StatusPage() override;

    // Host names besides this machine's own, "localhost" and IP addresses that the page answers
    // to (a name the meet's DNS gives the bridge); set before listen().
    void setHostNames(const QStringList &names) { hostNames = names; }

    // Listens on the address, and keeps trying every few seconds while it cannot (its network is
    // not up yet at boot, the port is taken), saying why in the log once.
    void listen(const HostAndPort &address);
    bool isListening() const;
    quint16 port() const;

private:
    void tryListening();
    void publish();
    QStringList secrets() const;

    BridgeCore &core;
    StatusTracker &tracker;
    QString token;
    QStringList hostNames;
    ConnectionLimits limits;
    StatusBoard board;
    QString lastResend;
    bool resendAskedHere = false;
    std::unique_ptr<StatusServer> server;
    HostAndPort address;
    QTimer retry;
    QTimer refresh;
    QString lastFailure;
};
