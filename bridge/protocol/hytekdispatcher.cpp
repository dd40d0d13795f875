/*
 * Decodes one packet, splits its body on commas and picks the reply by code. Questions go to the
 * answer operations and results bodies to the results operations, while who-are-you, date and ping
 * are answered here. Field counts are checked before an operation is called, so a question with
 * the wrong count calls nothing. Only the SRP, ROK, AMB, IRP and HMM replies carry a checksum. The
 * code set from setCodeSet decodes the body only; the code is always read as Latin-1.
 */
#include "protocol/hytekdispatcher.h"

#include "protocol/buildinfo.h"
#include "protocol/hytekpacket.h"
#include "protocol/protocollog.h"

#include <QStringList>

namespace {

// Numbers that do not parse become 0; a negative number wraps like the unsigned field it fills.
quint32 toNumber(const QString &field)
{
    // toInt gives 0 for text that is not a number, and "-1" becomes 4294967295.
    return static_cast<quint32>(field.toInt());
}

void logCommand(const QString &text)
{
    qCDebug(lcProtocol).noquote() << text;
}

} // namespace

HytekDispatcher::HytekDispatcher(AnswerOperations &answers, ResultsOperations &results, Clock clock)
    : answers(answers), results(results), clock(std::move(clock))
{
}

bool HytekDispatcher::needsNoOperations(const QByteArray &packet)
{
    if (!hytek::isValidPacket(packet))
        return true;
    // These are exactly the codes whose branches in handle call the answer or results operations,
    // so the list must change with those branches.
    static const QStringList withOperations{
        QStringLiteral("SLM"), QStringLiteral("IDM"), QStringLiteral("REM"), QStringLiteral("SCM"),
        QStringLiteral("NXE"), QStringLiteral("SRQ"), QStringLiteral("RFL"), QStringLiteral("IRQ")};
    // Only the code matters here, so the default Latin-1 decoding is enough.
    return !withOperations.contains(hytek::splitPacket(packet).code);
}

std::optional<HytekReply> HytekDispatcher::handle(const QByteArray &packet)
{
    if (!hytek::isValidPacket(packet))
        return std::nullopt;

    const auto [code, body] = hytek::splitPacket(packet, codeSet);
    // A plain split with no quoting: a comma inside a field raises the count, and the count checks
    // below then drop the question.
    const QStringList fields = body.split(QLatin1Char(','));

    if (code == QLatin1String("SLM")) {
        logCommand(QStringLiteral("Question for start list"));
        if (fields.size() != 5)
            return std::nullopt;
        return HytekReply{QStringLiteral("SLR"),
                          answers.startListAnswer(toNumber(fields[0]), toNumber(fields[1]),
                                                  toNumber(fields[2]), toNumber(fields[3]),
                                                  StartListLayout::ForStartList),
                          false};
    }
    if (code == QLatin1String("IDM")) {
        logCommand(QStringLiteral("Question for competitor ID"));
        if (fields.size() != 2)
            return std::nullopt;
        return HytekReply{QStringLiteral("IDR"),
                          answers.athleteAnswer(toNumber(fields[0]), fields[1],
                                                AthleteAnswerLayout::ForCompetitorId),
                          false};
    }
    if (code == QLatin1String("REM")) {
        logCommand(QStringLiteral("Set results"));
        // REM always gets a reply, OK or NOK, unlike RFL, whose failure gets none.
        const bool stored = results.processResults(body, false);
        return HytekReply{QStringLiteral("RER"),
                          stored ? QStringLiteral("OK") : QStringLiteral("NOK"), false};
    }
    if (code == QLatin1String("WHM")) {
        logCommand(QStringLiteral("Who are you"));
        return HytekReply{QStringLiteral("WHR"), QStringLiteral("Kavelin - Hytek"), false};
    }
    if (code == QLatin1String("SCM")) {
        logCommand(QStringLiteral("Question for schedule"));
        return HytekReply{QStringLiteral("SCR"), answers.scheduleAnswer(), false};
    }
    if (code == QLatin1String("SFM")) {
        logCommand(QStringLiteral("Schedule facts"));
        // Two-digit day, month and year, then the time after a comma, so the body holds three
        // comma-separated fields.
        const QString now = clock().toString(QStringLiteral("dd/MM/yy,HH:mm:ss"));
        return HytekReply{QStringLiteral("SFR"), QStringLiteral("%1,%2").arg(now).arg(1234), false};
    }
    if (code == QLatin1String("NXE")) {
        // The notice is passed on and never answered.
        answers.nextEventNotice(body);
        logCommand(QStringLiteral("Next event"));
        return std::nullopt;
    }
    if (code == QLatin1String("HFL")) {
        logCommand(QStringLiteral("Ping request from FinishLynx"));
        return HytekReply{QStringLiteral("HMM"),
                          QStringLiteral("Kavelin version %1").arg(hytek::kBuildNumber), true};
    }
    if (code == QLatin1String("SRQ")) {
        logCommand(QStringLiteral("Schedule request from FinishLynx ") + body);
        // The fourth field is the direction, trimmed and lower-cased, so " Next " arrives as
        // "next".
        if (fields.size() != 4)
            return std::nullopt;
        return HytekReply{QStringLiteral("SRP"),
                          answers.scheduleRequestAnswer(toNumber(fields[0]), toNumber(fields[1]),
                                                        toNumber(fields[2]),
                                                        fields[3].trimmed().toLower()),
                          true};
    }
    if (code == QLatin1String("RFL")) {
        logCommand(QStringLiteral("Results from FinishLynx"));
        // ROK tells FinishLynx that the results arrived. When they were not stored the reply is
        // withheld, so that FinishLynx shows its operator that they did not; the intake has
        // logged why and kept the body in the results journal.
        if (!results.processResults(body, true))
            return std::nullopt;
        return HytekReply{QStringLiteral("ROK"), QString(), true};
    }
    if (code == QLatin1String("IRQ")) {
        logCommand(QStringLiteral("Question for athlete information from FinishLynx"));
        // The body is one gender letter followed by the number, with no comma. "m123" gives gender
        // "M" and number 123; a number that does not parse becomes 0.
        if (body.size() < 2)
            return std::nullopt;
        const QString gender = body.left(1).toUpper();
        const quint32 number = body.mid(1).toUInt();
        const QString answer =
            answers.athleteAnswer(number, gender, AthleteAnswerLayout::ForAthleteInfo);
        // The ambiguity marker becomes the reply's code, with an empty body, instead of an IRP
        // body.
        if (answer == QLatin1String("AMB"))
            return HytekReply{QStringLiteral("AMB"), QString(), true};
        return HytekReply{QStringLiteral("IRP"), answer, true};
    }

    // Unknown codes are logged and left unanswered.
    logCommand(QStringLiteral("unknown command ") + code);
    return std::nullopt;
}
