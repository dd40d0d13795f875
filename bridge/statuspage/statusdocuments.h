#pragma once

#include "core/bridgestatus.h"
#include "journal/journalreader.h"
#include "journal/journalresend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the status page serves, as pure functions of what the bridge knows: the page, its script,
// and the same as data. Nothing here knows of sockets.

struct StatusFacts
{
    BridgeStatus status;
    qint64 uptimeSeconds = 0;
    bool resendAllowed = false; // a token is set in the settings file
    QString lastResend;         // the outcome of the last resend asked for here; empty: none
};

// "good", "attention", "problem", as the window's status block names its levels.
QString levelName(BridgeStatus::Level level);
// "3 d 02 h", "2 h 05 min", "4 min 10 s", "12 s".
QString uptimeText(qint64 seconds);
// The outcome of a resend in the journal list's words ("All 3 stored.").
QString resendOutcomeText(const ResendRun &run);

// The texts the page shows, made safe to show (statuspage/reasontext.h): one line, at most about
// 200 characters, control and direction characters neutralised, a text that held a secret (at
// least 4 characters long) withheld as a whole, and quoted texts left out of the journal's
// reasons. The texts come from the database's client library, the system and the timing
// software; a password that ever slipped into one must not reach the meet's network.
QString withoutSecrets(QString text, const QStringList &secrets);
BridgeStatus withoutSecrets(BridgeStatus status, const QStringList &secrets);
JournalReading withoutSecrets(JournalReading reading, const QStringList &secrets);

// /status.json and /journal.json (the journal's waiting entries).
QJsonObject statusJson(const StatusFacts &facts);
QJsonObject journalJson(const JournalReading &reading, const QString &lastResend);

// The page: the status block, the journal's waiting entries and, with a token set, the resend.
QByteArray statusPageHtml(const StatusFacts &facts, const JournalReading &reading);
// The page's script: the refresh every two seconds and the resend buttons. A file of its own,
// so that the page's content security policy can forbid inline script.
QByteArray statusPageScript();
