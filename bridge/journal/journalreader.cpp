#include "journal/journalreader.h"

#include "journal/resultsjournal.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

bool isRequestCode(const QString &word)
{
    static const QRegularExpression code(QStringLiteral("^[A-Z]{3}$"));
    return code.match(word).hasMatch();
}

struct Outcome
{
    QString time;
    QString entryKey;
    bool stored = false;
    bool afterOutage = false;
    QString reason;
};

// "<time> resent <entry time> <code>[ <mark>]: stored[, but: <reason>]", "...: failed again:
// <reason>", or "...: stored: after the outage" for the bridge's own delivery (which readers that
// do not know it take for a stored entry with a remark).
std::optional<Outcome> readOutcome(const QString &header)
{
    static const QRegularExpression record(
        QStringLiteral("^(\\S+) resent (\\S+ [A-Z]{3}(?: #[0-9a-f]{8}-[0-9]+)?): "
                       "(stored|failed again)(?:(, but)?: (.*))?$"));
    const QRegularExpressionMatch match = record.match(header);
    if (!match.hasMatch())
        return std::nullopt;
    Outcome outcome{match.captured(1), match.captured(2),
                    match.captured(3) == QLatin1String("stored"), false, match.captured(5)};
    if (outcome.stored && match.captured(4).isEmpty() &&
        outcome.reason == QLatin1String(kAfterTheOutage)) {
        outcome.afterOutage = true;
        outcome.reason.clear();
    }
    return outcome;
}

// A heat stored in full: "<time> stored <event>/<round>/<heat>", or a resend that stored an entry.
struct StoredHeat
{
    // Entries before this index were journalled before the body stored arrived: for a heat
    // stored from the line or the files, every entry before the record; for a resend, every
    // entry before the one it stored, so that storing an older body supersedes nothing newer.
    qsizetype after = 0;
    QString time;
    HeatNumbers heat;
    JournalPlace place;
    QString entryKey; // the entry a resend stored; it does not supersede itself
};

std::optional<StoredHeat> readStoredRecord(const QString &header)
{
    static const QRegularExpression record(
        QStringLiteral("^(\\S+) stored ([0-9]+)/([0-9]+)/([0-9]+)$"));
    const QRegularExpressionMatch match = record.match(header);
    if (!match.hasMatch())
        return std::nullopt;
    StoredHeat stored;
    stored.time = match.captured(1);
    stored.heat.eventNumber = match.captured(2).toUInt();
    stored.heat.roundNumber = match.captured(3).toUInt();
    stored.heat.heatNumber = match.captured(4).toUInt();
    return stored;
}

// The index of the entry the outcome names, or -1.
qsizetype apply(QList<JournalEntry> &entries, const Outcome &outcome)
{
    // Two entries without a mark (as journals were written before entries had one) of one
    // millisecond and code share a name; the outcome goes to the first that still waits.
    JournalEntry *target = nullptr;
    qsizetype index = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        JournalEntry &entry = entries[i];
        if (entry.key() != outcome.entryKey)
            continue;
        target = &entry;
        index = i;
        if (entry.isWaiting())
            break;
    }
    if (!target)
        return -1;
    target->state = outcome.stored ? JournalEntry::State::Stored : JournalEntry::State::FailedAgain;
    target->storedAfterOutage = outcome.afterOutage;
    target->lastReason = outcome.reason;
    target->resentTime = outcome.time;
    return index;
}

void markSuperseded(QList<JournalEntry> &entries, const QList<StoredHeat> &stores)
{
    for (const StoredHeat &stored : stores) {
        for (qsizetype i = 0; i < stored.after && i < entries.size(); ++i) {
            JournalEntry &entry = entries[i];
            if (entry.heat.isNone() || entry.heat != stored.heat ||
                entry.key() == stored.entryKey ||
                !JournalEntry::supersededBy(entry.place, stored.place))
                continue;
            entry.superseded = true;
            entry.supersededTime = stored.time;
        }
    }
}

} // namespace

bool JournalEntry::supersededBy(const JournalPlace &meant, const JournalPlace &stored)
{
    return !meant.isKnown() || !stored.isKnown() || meant.sameCompetition(stored);
}

int JournalReading::waitingCount() const
{
    return int(std::count_if(entries.cbegin(), entries.cend(),
                             [](const JournalEntry &entry) { return entry.waitsToBeSent(); }));
}

int JournalReading::supersededCount() const
{
    return int(std::count_if(entries.cbegin(), entries.cend(), [](const JournalEntry &entry) {
        return entry.isWaiting() && entry.superseded;
    }));
}

HeatNumbers heatOfBody(const QString &body)
{
    const QStringList fields = body.section(QChar(0x0D), 0, 0).split(QLatin1Char(','));
    HeatNumbers heat;
    if (fields.size() >= 3) {
        heat.eventNumber = fields.at(0).trimmed().toUInt();
        heat.roundNumber = fields.at(1).trimmed().toUInt();
        heat.heatNumber = fields.at(2).trimmed().toUInt();
    }
    return heat;
}

QString eventNameOfBody(const QString &body)
{
    constexpr int kLongest = 60;
    return body.section(QChar(0x0D), 0, 0).section(QLatin1Char(','), 3, 3).trimmed().left(kLongest);
}

JournalReading readResultsJournal(const QString &path)
{
    JournalReading reading;
    QFile file(path);
    if (!file.exists()) {
        reading.status = JournalReading::Status::Missing;
        reading.error = QStringLiteral("%1 does not exist").arg(path);
        return reading;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reading.status = JournalReading::Status::Unreadable;
        reading.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return reading;
    }

    // A person may have saved the file from an editor that ends lines with carriage returns; a
    // body's own carriage returns are escaped, so none of them is lost here.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QChar(0x0D)))
            line.chop(1);
    }

    QList<StoredHeat> stores;
    qsizetype i = 0;
    while (i < lines.size()) {
        if (lines.at(i).isEmpty()) {
            ++i;
            continue;
        }
        const QString header = lines.at(i++);
        QStringList bodyLines;
        std::optional<JournalPlace> place;
        while (i < lines.size() && !lines.at(i).isEmpty()) {
            const QString &line = lines.at(i++);
            if (line.startsWith(QLatin1Char('>')))
                bodyLines << unescapedText(line.mid(line.startsWith(QLatin1String("> ")) ? 2 : 1));
            else if (!place)
                place = JournalPlace::fromLine(line);
        }

        if (const std::optional<Outcome> outcome = readOutcome(header)) {
            const qsizetype target = apply(reading.entries, *outcome);
            if (target >= 0 && outcome->stored) {
                // An outcome that names no place is an older one: the entry's own place, or the
                // numbers alone.
                const JournalEntry &entry = reading.entries.at(target);
                stores.append(
                    {target, outcome->time, entry.heat, place.value_or(entry.place), entry.key()});
            }
            continue;
        }
        if (std::optional<StoredHeat> stored = readStoredRecord(header)) {
            stored->after = reading.entries.size();
            stored->place = place.value_or(JournalPlace());
            stores.append(*stored);
            continue;
        }
        const QString code = header.section(QLatin1Char(' '), 1, 1);
        if (!isRequestCode(code) || bodyLines.isEmpty())
            continue;
        JournalEntry entry;
        entry.time = header.section(QLatin1Char(' '), 0, 0);
        entry.when = QDateTime::fromString(entry.time, Qt::ISODateWithMs);
        entry.code = code;
        const QString third = header.section(QLatin1Char(' '), 2, 2);
        if (ResultsJournal::isEntryMark(third)) {
            entry.mark = third;
            entry.reason = header.section(QLatin1Char(' '), 3);
        } else {
            entry.reason = header.section(QLatin1Char(' '), 2);
        }
        entry.body = bodyLines.join(QChar(0x0D));
        entry.heat = heatOfBody(entry.body);
        entry.eventName = eventNameOfBody(entry.body);
        entry.place = place.value_or(JournalPlace());
        reading.entries.append(entry);
    }
    markSuperseded(reading.entries, stores);
    return reading;
}
