#pragma once

#include "bridgeoptions.h"
#include "meetcontext.h"

#include <QObject>

class BridgeCore;

// The bridge without a window or tray, for a small Linux box beside the timing computer or a
// service: it opens the first port, answers on it, and uses the database named on the command
// line or the first server that discovery finds, with the competition and session named on the
// command line (else the newest competition and all its sessions). Everything goes to the log.
class HeadlessBridge : public QObject, public MeetContext
{
    Q_OBJECT

public:
    explicit HeadlessBridge(const BridgeOptions &options, QObject *parent = nullptr);
    ~HeadlessBridge() override;

    // Opens the line and starts discovery or the fixed database.
    void start();

    int currentCompetitionId() const override { return competitionId; }
    int currentSessionId() const override { return sessionId; }

private:
    void chooseCompetition();

    BridgeOptions options;
    BridgeCore *core = nullptr;
    bool serverChosen = false;
    int competitionId = 0;
    int sessionId = 0;
};
