/*
 * Builds what the line benchmark sends to the bridge and reads the replies apart. loadHeatEntries
 * fills a HeatRef's entries from the meet database. requestsFor turns a MeetPlan into labelled
 * PlannedRequests, each holding the packets, the reply code expected, a body refused or required,
 * and whether the request writes rows. resultsBody makes the RFL and REM tables, and replyCode and
 * replyBody split a reply packet. A heat has to be loaded before requestsFor is called, because
 * requestsFor adds results requests only for heats that have entries.
 */
#include "lineplan.h"

#include "support/hytekbytes.h"

#include "database/meetdatabase.h"

#include <QVariant>

// Each number is written in decimal, so event 3, round 1, heat 2 gives "3,1,2".
QByteArray HeatRef::numbers() const
{
    return QByteArray::number(event) + ',' + QByteArray::number(round) + ',' +
           QByteArray::number(heat);
}

bool loadHeatEntries(MeetDatabase &db, int competitionId, HeatRef &heat, QString &error)
{
    // The query takes the participant with seqno 1 of each participation in the heat. It maps
    // gender W to F, turns a missing lane order into 0 and keeps only bibs made of digits. Rows
    // come out in lane order. $1 to $4 are the competition and the seqnos of event, round and
    // heat.
    const SqlResult rows = db.run(
        QByteArray("SELECT c.bib, coalesce(p.laneorder, 0), CASE WHEN a.gender = 'W' THEN 'F' ELSE "
                   "a.gender "
                   "END FROM participations p JOIN "
                   "participants pp ON pp.participation = p.id AND pp.seqno = 1 JOIN competitors c "
                   "ON c.id "
                   "= pp.competitor JOIN athletes a ON a.id = c.athlete JOIN heats h ON h.id = "
                   "p.heat JOIN "
                   "rounds r ON r.id = h.round JOIN events e ON e.id = r.event WHERE e.competition "
                   "= $1 AND "
                   "e.seqno = $2 AND r.seqno = $3 AND h.seqno = $4 AND c.bib ~ '^[0-9]+$' ORDER BY "
                   "p.laneorder"),
        {competitionId, heat.event, heat.round, heat.heat});
    // On a failed query the entries already in the heat are left untouched.
    if (!rows.ok) {
        error = rows.error;
        return false;
    }
    // Cleared so that loading the same HeatRef again replaces its entries instead of appending a
    // second copy.
    heat.entries.clear();
    for (const QVariantList &row : rows.rows) {
        heat.entries.append({row.value(0).toString().toLatin1(), row.value(1).toInt(),
                             row.value(2).toString().toLatin1()});
    }
    // An empty result counts as failure, and the message names the heat by its "E,R,H" numbers.
    if (heat.entries.isEmpty()) {
        error = QStringLiteral("heat %1 of competition %2 has no entries with a bib")
                    .arg(QString::fromLatin1(heat.numbers()))
                    .arg(competitionId);
        return false;
    }
    return true;
}

QByteArray resultsBody(const HeatRef &heat, bool fromFinishLynx)
{
    // Header: event, round, heat, and the wind in field 4 (RFL) or 5 (REM); seven fields.
    QByteArray body = heat.numbers() + (fromFinishLynx ? ",,+0.4,," : ",,,+0.4,");
    // Places follow the order of the entries, which is lane order. Each place adds 0.07 s, so
    // place 1 gets "10.47" and place 3 gets "10.61", and the times rise with the places.
    int place = 0;
    for (const HeatEntry &entry : heat.entries) {
        ++place;
        const QByteArray time = QByteArray::number(10.40 + place * 0.07, 'f', 2);
        const QByteArray number = QByteArray::number(place);
        // The separator goes before each result line, so the body has no trailing '\r'. A heat
        // without entries gives the header alone.
        body += '\r';
        // RFL: place, bib, lane, last and first name, team, time. REM: the bib in field 2 and
        // the time in field 7.
        if (fromFinishLynx)
            body += number + ',' + entry.bib + ',' + QByteArray::number(entry.lane) + ",,,," + time;
        else
            body += number + ",," + entry.bib + ",,,,," + time;
    }
    return body;
}

QList<PlannedRequest> requestsFor(const MeetPlan &plan)
{
    // For example "3,1,2". It is reused in the SLM, SRQ and NXE bodies and labels.
    const QByteArray heat = plan.heat.numbers();
    // Used as the refused body for SLM and SRQ, where a NOK reply means the heat was not found.
    const QByteArray nok = "NOK";
    // The fields in order are label, packets, reply code, refused body, required body and
    // writesRows. IDM sends number then gender ("123,M"), while IRQ joins gender then number
    // ("M123"). SRQ with 0,0,0 asks for the first (+) or last (-) heat, and with the heat's
    // numbers it asks for the next, previous or same heat.
    QList<PlannedRequest> requests{
        {QStringLiteral("WHM"), request("WHM", {}), "WHR", {}, {}, false},
        {QStringLiteral("HFL"), request("HFL", {}), "HMM", {}, {}, false},
        {QStringLiteral("SFM"), request("SFM", {}), "SFR", {}, {}, false},
        {QStringLiteral("SLM ") + QString::fromLatin1(heat) + QStringLiteral(",0,1"),
         request("SLM", heat + ",0,1"),
         "SLR",
         nok,
         {},
         false},
        {QStringLiteral("IDM ") +
             QString::fromLatin1(plan.athleteNumber + ',' + plan.athleteGender),
         request("IDM", plan.athleteNumber + ',' + plan.athleteGender),
         "IDR",
         {},
         {},
         false},
        {QStringLiteral("IRQ ") + QString::fromLatin1(plan.athleteGender + plan.athleteNumber),
         request("IRQ", plan.athleteGender + plan.athleteNumber),
         "IRP",
         {},
         {},
         false},
        {QStringLiteral("SCM"), request("SCM", {}), "SCR", {}, {}, false},
        {QStringLiteral("SRQ 0,0,0,+ first"), request("SRQ", "0,0,0,+"), "SRP", nok, {}, false},
        {QStringLiteral("SRQ 0,0,0,- last"), request("SRQ", "0,0,0,-"), "SRP", nok, {}, false},
        {QStringLiteral("SRQ ") + QString::fromLatin1(heat) + QStringLiteral(",+ next"),
         request("SRQ", heat + ",+"),
         "SRP",
         nok,
         {},
         false},
        {QStringLiteral("SRQ ") + QString::fromLatin1(heat) + QStringLiteral(",- previous"),
         request("SRQ", heat + ",-"),
         "SRP",
         nok,
         {},
         false},
        {QStringLiteral("SRQ ") + QString::fromLatin1(heat) + QStringLiteral(", this heat"),
         request("SRQ", heat + ","),
         "SRP",
         nok,
         {},
         false},
        // NXE is never answered: the WHM right behind it shows when the bridge is done with it.
        {QStringLiteral("NXE ") + QString::fromLatin1(heat) + QStringLiteral(" +WHM"),
         request("NXE", heat) + request("WHM", {}),
         "WHR",
         {},
         {},
         true},
    };
    // A default longHeat has no entries and is skipped, so a plan without one gets only two
    // results requests. REM must also reply with the body "OK".
    for (const HeatRef &results : {plan.heat, plan.longHeat}) {
        if (results.entries.isEmpty())
            continue;
        requests.append({QStringLiteral("RFL %1 lines").arg(results.entries.size()),
                         request("RFL", resultsBody(results, true)),
                         "ROK",
                         {},
                         {},
                         true});
        requests.append({QStringLiteral("REM %1 lines").arg(results.entries.size()),
                         request("REM", resultsBody(results, false)),
                         "RER",
                         {},
                         "OK",
                         true});
    }
    return requests;
}

QByteArray replyCode(const QByteArray &packet)
{
    // These are the three bytes after the packet's first byte. A shorter packet gives fewer bytes
    // or none.
    return packet.mid(1, 3);
}

QByteArray replyBody(const QByteArray &packet)
{
    // The body is the bytes between the first STX and the next ETX. For example,
    // "\x01SLR\x02abc\x03..." gives "abc". Without an STX the body is empty.
    const qsizetype stx = packet.indexOf('\x02');
    if (stx < 0)
        return {};
    qsizetype end = packet.indexOf('\x03', stx);
    // Without an ETX the body runs to the packet's end but leaves out its last byte.
    if (end < 0)
        end = packet.size() - 1;
    return packet.mid(stx + 1, end - stx - 1);
}
