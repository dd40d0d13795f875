#include "journal/resultsjournal.h"

#include "journal/datafolder.h"
#include "journal/filesync.h"
#include "journal/journallog.h"
#include "journal/journalreader.h"
#include "journal/recordappend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace {

RecordFilePath recordFilePath(const QString &file)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(file).toStdWString();
#else
    return QFile::encodeName(file).toStdString();
#endif
}

// The one writer of every journal in the process. The line's intake and the files' intake run on
// threads of their own and may journal at the same moment; each record is one write to the end
// of the file, made durable before the next one starts. Other processes are kept apart by the
// append itself (recordappend.h).
class JournalWriter
{
public:
    static JournalWriter &instance()
    {
        static JournalWriter writer;
        return writer;
    }

    QString newMark()
    {
        const QMutexLocker locker(&mutex);
        return QStringLiteral("#%1-%2").arg(tag, 8, 16, QLatin1Char('0')).arg(++count);
    }

    // False with the reason in *error when the record is not on the disk.
    bool write(const QString &file, const QByteArray &bytes, QString *error)
    {
        const QMutexLocker locker(&mutex);
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot create the folder %1").arg(folder);
            return false;
        }
        // One call appends the whole record at the end and syncs it, whatever other process (a
        // second bridge, hytekbridge --resend-journal) appends to the same file meanwhile.
        const RecordAppend appended =
            appendRecord(recordFilePath(file), bytes.constData(), std::size_t(bytes.size()));
        if (!appended.written) {
            *error = QString::fromUtf8(appended.error);
            return false;
        }
        return !appended.created || syncFolderEntries(folder, error);
    }

private:
    JournalWriter() : tag(QRandomGenerator::system()->generate()) {}

    QMutex mutex;
    const quint32 tag;
    quint64 count = 0;
};

// The reason may carry a server's multi-line error text; a record's first line stays one.
QString oneLine(const QString &reason)
{
    QString text = reason;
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
    return bridgeDataFolder() + QLatin1Char('/') + QLatin1String(kJournalFileName);
}

void ResultsJournal::setPath(const QString &path)
{
    chosenPath = path;
}

QString ResultsJournal::path() const
{
    return chosenPath.isEmpty() ? defaultPath() : chosenPath;
}

QString ResultsJournal::newEntryMark()
{
    return JournalWriter::instance().newMark();
}

bool ResultsJournal::isEntryMark(const QString &word)
{
    static const QRegularExpression mark(QStringLiteral("^#[0-9a-f]{8}-[0-9]+$"));
    return mark.match(word).hasMatch();
}

QString ResultsJournal::entryText(const QString &requestCode, const QString &reason,
                                  const QString &body, const QDateTime &when, const QString &mark,
                                  const JournalPlace &place)
{
    QString text = timeText(when) + QLatin1Char(' ') + requestCode + QLatin1Char(' ');
    if (!mark.isEmpty())
        text += mark + QLatin1Char(' ');
    text += oneLine(reason) + QLatin1Char('\n') + place.lineText();
    const QStringList lines = body.split(QChar(0x0D));
    for (const QString &line : lines)
        text += QStringLiteral("> ") + escapedText(line) + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

QString ResultsJournal::outcomeText(const QString &entryTime, const QString &requestCode,
                                    bool stored, const QString &reason, const QDateTime &when)
{
    return outcomeText(entryTime + QLatin1Char(' ') + requestCode, stored, reason, when);
}

QString ResultsJournal::outcomeText(const QString &entryKey, bool stored, const QString &reason,
                                    const QDateTime &when, const JournalPlace &storedIn,
                                    Sender sender)
{
    QString text = timeText(when) + QStringLiteral(" resent ") + entryKey + QStringLiteral(": ");
    if (stored && sender == Sender::AfterOutage && reason.isEmpty())
        text += QStringLiteral("stored: ") + QLatin1String(kAfterTheOutage);
    else if (stored)
        text += reason.isEmpty() ? QStringLiteral("stored")
                                 : QStringLiteral("stored, but: ") + oneLine(reason);
    else
        text += QStringLiteral("failed again: ") + oneLine(reason);
    text += QLatin1Char('\n');
    if (stored)
        text += storedIn.lineText();
    return text + QLatin1Char('\n');
}

QString ResultsJournal::storedText(const HeatNumbers &heat, const JournalPlace &place,
                                   const QDateTime &when)
{
    return timeText(when) + QStringLiteral(" stored ") + heat.text() + QLatin1Char('\n') +
           place.lineText() + QLatin1Char('\n');
}

bool ResultsJournal::noteStored(const HeatNumbers &heat, const JournalPlace &place,
                                const QDateTime &when)
{
    if (heat.isNone() || !place.isKnown())
        return false;
    const QFileInfo file(path());
    if (!file.exists())
        return false;
    if (file.size() != readSize || file.lastModified() != readModified) {
        readSize = file.size();
        readModified = file.lastModified();
        waitingHeats.clear();
        const JournalReading reading = readResultsJournal(file.filePath());
        for (const JournalEntry &entry : reading.entries) {
            if (entry.isWaiting() && !entry.superseded && !entry.heat.isNone())
                waitingHeats.append({entry.heat, entry.place});
        }
    }
    const bool supersedes =
        std::any_of(waitingHeats.cbegin(), waitingHeats.cend(), [&](const auto &waiting) {
            return waiting.first == heat && JournalEntry::supersededBy(waiting.second, place);
        });
    if (!supersedes || !write(storedText(heat, place, when), "record of a heat stored since"))
        return false;
    qCInfo(lcJournal).noquote()
        << QStringLiteral("heat %1 stored in full: the journal's older entries for it are "
                          "superseded")
               .arg(heat.text());
    return true;
}

bool ResultsJournal::append(const QString &requestCode, const QString &reason, const QString &body,
                            const QDateTime &when)
{
    return append(requestCode, reason, body, JournalPlace(), when);
}

bool ResultsJournal::append(const QString &requestCode, const QString &reason, const QString &body,
                            const JournalPlace &place, const QDateTime &when)
{
    return write(entryText(requestCode, reason, body, when, newEntryMark(), place), "entry");
}

bool ResultsJournal::appendOutcome(const QString &entryKey, bool stored, const QString &reason,
                                   const QDateTime &when)
{
    return appendOutcome(entryKey, stored, reason, JournalPlace(), Sender::Operator, when);
}

bool ResultsJournal::appendOutcome(const QString &entryKey, bool stored, const QString &reason,
                                   const JournalPlace &storedIn, Sender sender,
                                   const QDateTime &when)
{
    return write(outcomeText(entryKey, stored, reason, when, storedIn, sender), "outcome record");
}

bool ResultsJournal::write(const QString &text, const char *what)
{
    const QString file = path();
    QString error;
    if (JournalWriter::instance().write(file, text.toUtf8(), &error)) {
        qCInfo(lcJournal).noquote() << what << "written to the results journal" << file;
        return true;
    }

    // The record must not be lost with the file: the log is the last place left to keep it. A
    // record that reached the file but not the disk is logged too, since it may not survive.
    qCCritical(lcJournal).noquote() << "cannot write the results journal" << file << ":" << error
                                    << "; the" << what << "follows:\n"
                                    << text;
    return false;
}
