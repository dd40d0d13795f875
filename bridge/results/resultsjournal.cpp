/*
 * Appends records to the results journal file. An entry holds a body that could not be stored in
 * full, and an outcome record tells what became of a body sent again. Each record is built as
 * text: a timestamp with UTC offset, the request code, and a reason flattened to one line, with
 * body lines escaped. write then appends and flushes it, and whatever it cannot write in full goes
 * to the critical log.
 */
#include "results/resultsjournal.h"

#include "results/resultslog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A backslash becomes two backslashes, and each control character (below 0x20, and DEL) becomes \x
// with two lowercase hex digits. A line feed in the body is written "\x0a" and so stays inside its
// line.
QString escapedLine(const QString &line)
{
    QString out;
    out.reserve(line.size());
    for (const QChar c : line) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The reason may carry a server's multi-line error text; a record's first line stays one.
QString oneLine(const QString &reason)
{
    QString text = reason;
    // Control characters become spaces, and simplified() then collapses runs of whitespace and
    // trims the ends, so "timeout\r\n  retry" becomes "timeout retry".
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    return text.simplified();
}

} // namespace

// Local time with its offset from UTC, so that entries stay unambiguous across a clock change.
QString ResultsJournal::timeText(const QDateTime &when)
{
    // For UTC+02:00 the offset is 7200 s, which is 120 minutes, written "+02:00". For UTC-03:30 it
    // is -12600 s, which is 210 minutes, written "-03:30". A zero offset is written "+00:00".
    const int offset = when.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

ResultsJournal::ResultsJournal(const QString &path) : chosenPath(path) {}

QString ResultsJournal::defaultPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder + QStringLiteral("/results-journal.txt");
}

void ResultsJournal::setPath(const QString &path)
{
    chosenPath = path;
}

QString ResultsJournal::path() const
{
    return chosenPath.isEmpty() ? defaultPath() : chosenPath;
}

QString ResultsJournal::entryText(const QString &requestCode, const QString &reason,
                                  const QString &body, const QDateTime &when)
{
    QString text = timeText(when) + QLatin1Char(' ') + requestCode + QLatin1Char(' ') +
                   oneLine(reason) + QLatin1Char('\n');
    // The split is on carriage returns only and keeps empty parts, so joining the "> " lines with
    // carriage returns gives the body back. An empty body still writes one "> " line.
    const QStringList lines = body.split(QChar(0x0D));
    for (const QString &line : lines)
        text += QStringLiteral("> ") + escapedLine(line) + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

QString ResultsJournal::outcomeText(const QString &entryTime, const QString &requestCode,
                                    bool stored, const QString &reason, const QDateTime &when)
{
    QString text = timeText(when) + QStringLiteral(" resent ") + entryTime + QLatin1Char(' ') +
                   requestCode + QStringLiteral(": ");
    // A stored body with a non-empty reason is recorded as "stored, but:". A failure always writes
    // its reason, even an empty one.
    if (stored)
        text += reason.isEmpty() ? QStringLiteral("stored")
                                 : QStringLiteral("stored, but: ") + oneLine(reason);
    else
        text += QStringLiteral("failed again: ") + oneLine(reason);
    return text + QStringLiteral("\n\n");
}

bool ResultsJournal::append(const QString &requestCode, const QString &reason, const QString &body,
                            const QDateTime &when)
{
    return write(entryText(requestCode, reason, body, when), "entry");
}

bool ResultsJournal::appendOutcome(const QString &entryTime, const QString &requestCode,
                                   bool stored, const QString &reason, const QDateTime &when)
{
    return write(outcomeText(entryTime, requestCode, stored, reason, when), "outcome record");
}

bool ResultsJournal::write(const QString &text, const char *what)
{
    const QString file = path();

    QFile journal(file);
    // The folder is created first; if that fails, the file is not opened and the record goes to
    // the log.
    const bool folderReady = QDir().mkpath(QFileInfo(file).absolutePath());
    // Opened and closed for every record, so that it is with the system as soon as it is
    // written, even if the bridge is killed right after.
    if (folderReady && journal.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QByteArray bytes = text.toUtf8();
        // A short write or a failed flush also counts as failure, so the record is logged in full
        // even when part of it reached the file.
        if (journal.write(bytes) == bytes.size() && journal.flush()) {
            qCInfo(lcResults).noquote() << what << "written to the results journal" << file;
            return true;
        }
    }

    // The record must not be lost with the file: the log is the last place left to keep it.
    qCCritical(lcResults).noquote() << "cannot write the results journal" << file << ":"
                                    << journal.errorString() << "; the" << what << "follows:\n"
                                    << text;
    return false;
}
