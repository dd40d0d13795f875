#include "journal/journalreader.h"

#include "journal/resultsjournal.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace {

// The journal escapes a backslash and every control character within a body line.
QString unescapedLine(const QString &line)
{
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= line.size()) {
            out += c;
            continue;
        }
        const QChar next = line.at(i + 1);
        bool ok = false;
        const ushort code = next == QLatin1Char('x') ? line.mid(i + 2, 2).toUShort(&ok, 16) : 0;
        if (next == QLatin1Char('\\')) {
            out += next;
            ++i;
        } else if (ok && line.mid(i + 2, 2).size() == 2) {
            out += QChar(code);
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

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
    QString reason;
};

// "<time> resent <entry time> <code>[ <mark>]: stored[, but: <reason>]" or
// "...: failed again: <reason>".
std::optional<Outcome> readOutcome(const QString &header)
{
    static const QRegularExpression record(
        QStringLiteral("^(\\S+) resent (\\S+ [A-Z]{3}(?: #[0-9a-f]{8}-[0-9]+)?): "
                       "(stored|failed again)(?:(?:, but)?: (.*))?$"));
    const QRegularExpressionMatch match = record.match(header);
    if (!match.hasMatch())
        return std::nullopt;
    return Outcome{match.captured(1), match.captured(2),
                   match.captured(3) == QLatin1String("stored"), match.captured(4)};
}

void apply(QList<JournalEntry> &entries, const Outcome &outcome)
{
    // Two entries without a mark (as journals were written before entries had one) of one
    // millisecond and code share a name; the outcome goes to the first that still waits.
    JournalEntry *target = nullptr;
    for (JournalEntry &entry : entries) {
        if (entry.key() != outcome.entryKey)
            continue;
        target = &entry;
        if (entry.isWaiting())
            break;
    }
    if (!target)
        return;
    target->state = outcome.stored ? JournalEntry::State::Stored : JournalEntry::State::FailedAgain;
    target->lastReason = outcome.reason;
    target->resentTime = outcome.time;
}

} // namespace

int JournalReading::waitingCount() const
{
    int waiting = 0;
    for (const JournalEntry &entry : entries) {
        if (entry.isWaiting())
            ++waiting;
    }
    return waiting;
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

    qsizetype i = 0;
    while (i < lines.size()) {
        if (lines.at(i).isEmpty()) {
            ++i;
            continue;
        }
        const QString header = lines.at(i++);
        QStringList bodyLines;
        while (i < lines.size() && !lines.at(i).isEmpty()) {
            const QString &line = lines.at(i++);
            if (line.startsWith(QLatin1Char('>')))
                bodyLines << unescapedLine(line.mid(line.startsWith(QLatin1String("> ")) ? 2 : 1));
        }

        if (const std::optional<Outcome> outcome = readOutcome(header)) {
            apply(reading.entries, *outcome);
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
        reading.entries.append(entry);
    }
    return reading;
}
