#pragma once

#include <QString>
#include <QTime>

// What the operator needs to see at a glance: whether the line, the meet database and the results
// are well. The core keeps it up to date from what happens; the window shows it in its status
// block and the tray's tooltip, the headless program in its log and in systemd's status.
struct BridgeStatus
{
    enum class Level
    {
        Good,      // nothing to do
        Attention, // worth a look: results wait in the journal, no database chosen or tried yet
        Problem,   // something needs the operator: the line, the database or a folder is down
    };

    // The line to the timing software.
    QString lineName; // "/dev/ttyUSB0", "TCP listening on 10.0.0.5:4001"; empty: none
    bool lineOpen = false;
    QString lineDetail; // why it is not open, in words
    QString lastRequestCode;
    QTime lastRequestAt; // invalid: no request yet
    qint64 lastAnswerMs = -1;

    // The meet database.
    QString databaseServer; // "host:port"; empty: none chosen yet
    QString databaseName;
    bool databaseKnown = false; // whether a statement has told yet if the link works
    bool databaseLinked = false;
    QString databaseError; // the last reason it could not be reached
    // The server of the list in use, and whether it takes writes; a standby alone serves reads
    // while results are journalled.
    QString databaseInUse;
    bool databaseWritable = true;

    // The results.
    int heatsStored = 0;    // since start
    int journalWaiting = 0; // entries in the results journal not yet stored

    // The timing software's files: whether folders are served, and what keeps them from working
    // (a folder missing or not writable, the results folder paused); empty when all is well.
    bool filesOn = false;
    QString filesProblem;

    // Discovery: servers that answered the last round; -1 before the first round has ended.
    bool discoveryOn = true; // --no-discovery: no rounds at all
    int serversAnswered = -1;

    Level lineLevel() const;
    Level databaseLevel() const;
    Level resultsLevel() const;
    Level filesLevel() const;
    Level overall() const;

    // One line for the tray's tooltip, the log and systemd:
    // "line /dev/ttyUSB0 open · database 10.0.0.5:5432 linked · 12 heats stored · journal empty",
    // followed by " · files: <problem>" while a folder does not work.
    QString summary() const;

    friend bool operator==(const BridgeStatus &a, const BridgeStatus &b);
    friend bool operator!=(const BridgeStatus &a, const BridgeStatus &b) { return !(a == b); }
};
