#pragma once

// A stand-in for the meet database's side of the core: it writes down what the core hands it, in
// order, and the test plays the database's answers back. The routing and the choice are driven
// from tables with it, without a database or a thread.

#include "core/meetdatabasequeue.h"
#include "database/databasesettings.h"
#include "protocol/hytekpacket.h"

#include <QStringList>

#include <initializer_list>

// The rows' texts; the build forbids a QString made from a plain literal without saying how.
inline QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromLatin1(item);
    return list;
}

class FakeMeetDatabaseQueue final : public MeetDatabaseQueue
{
public:
    struct Asked
    {
        QString code;
        MeetChoice choice;
        QDeadlineTimer arrived;
    };

    void answer(const QByteArray &packet, const MeetChoice &choice,
                const QDeadlineTimer &arrived) override
    {
        const QString code =
            hytek::isValidPacket(packet) ? hytek::splitPacket(packet).code : QStringLiteral("?");
        asked.append({code, choice, arrived});
        log->append(
            QStringLiteral("meet %1 %2/%3").arg(code).arg(choice.competition).arg(choice.session));
    }
    void useServer(const DatabaseSettings &settings) override
    {
        log->append(QStringLiteral("meet use %1").arg(settings.hostName));
    }
    void loadCompetitions() override { log->append(QStringLiteral("meet load competitions")); }
    void loadSessions(int competitionId) override
    {
        log->append(QStringLiteral("meet load sessions %1").arg(competitionId));
    }
    void resendJournal(const QStringList &keys, int competitionId) override
    {
        log->append(QStringLiteral("meet resend %1 in %2").arg(keys.join(u',')).arg(competitionId));
    }

    QStringList *log = nullptr;
    QList<Asked> asked;
};
