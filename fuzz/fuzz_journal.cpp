// The results journal's reader on any bytes (a person may edit the file, a power cut may leave a
// half-written record), and the journal's own records read back.
//
// Properties besides "no crash, no leak":
// - only an entry that names a heat is superseded, and it says when that heat was stored (a
//   "stored 0/0/0" record must not pass over the bodies that name no heat);
// - an entry the journal writes, with any body, reason and place, reads back as one entry with
//   the same code, body and place;
// - a place's "@" line reads back as the same place.

#include "fuzzcheck.h"

#include "journal/journalplace.h"
#include "journal/journalreader.h"
#include "journal/resultsjournal.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

namespace {

QString journalFile()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("journal.txt"));
}

JournalReading readBytes(const QByteArray &bytes)
{
    QFile file(journalFile());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
    file.close();
    return readResultsJournal(journalFile());
}

void checkReading(const QByteArray &bytes)
{
    const JournalReading reading = readBytes(bytes);
    FUZZ_CHECK(reading.status == JournalReading::Status::Read);
    for (const JournalEntry &entry : reading.entries) {
        if (entry.superseded)
            FUZZ_CHECK(!entry.heat.isNone() && !entry.supersededTime.isEmpty());
    }
}

bool samePlace(const JournalPlace &a, const JournalPlace &b)
{
    return a.competition == b.competition && a.session == b.session && a.database == b.database &&
           a.servers == b.servers;
}

// The input as three texts: body, reason and the database's name, separated by NUL bytes.
void checkRoundTrip(const QByteArray &bytes)
{
    const QList<QByteArray> parts = bytes.split('\0');
    const QString body = QString::fromUtf8(parts.value(0));
    const QString reason = QString::fromUtf8(parts.value(1));
    JournalPlace place;
    place.competition = 1 + int(qHash(bytes) % 1000);
    place.session = int(bytes.size() % 7);
    place.database = QString::fromUtf8(parts.value(2));
    // A server is a host and port: no comma, as the settings' list is split at commas.
    const QString server = QString::fromUtf8(parts.value(3)).remove(QLatin1Char(','));
    if (!server.isEmpty())
        place.servers << server;

    const std::optional<JournalPlace> line = JournalPlace::fromLine(place.lineText().chopped(1));
    FUZZ_CHECK(line && samePlace(*line, place));

    const QDateTime when(QDate(2025, 6, 14), QTime(10, 23, 45, 120), QTimeZone(7200));
    const QString text = ResultsJournal::entryText(QStringLiteral("RFL"), reason, body, when,
                                                   QStringLiteral("#0000beef-1"), place);
    const JournalReading reading = readBytes(text.toUtf8());
    FUZZ_CHECK(reading.entries.size() == 1);
    const JournalEntry &entry = reading.entries.first();
    FUZZ_CHECK(entry.code == QLatin1String("RFL"));
    FUZZ_CHECK(entry.body == body);
    FUZZ_CHECK(samePlace(entry.place, place));
    FUZZ_CHECK(entry.heat == heatOfBody(body));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = (dropQtMessages(), true);
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkReading(bytes);
    checkRoundTrip(bytes);
    return 0;
}
