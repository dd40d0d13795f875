/*
 * Links the timing software's folders to the meet database through a MeetDatabase of its own,
 * whose request time-out is at least ten seconds. With an input folder, a timer reads the meet
 * data for the current choice and writes lynx.sch, lynx.evt and lynx.ppl; useChoice does so at
 * once as well. With an output folder, a watcher hands each ready results file to
 * storeResultsFile. There the ledger skips files already handed over, unreadable files are
 * journalled, and the rest go to the ResultsIntake, whose reports come out as resultsHandled.
 */
#include "core/lynxexchange.h"

#include "core/corelog.h"
#include "core/lynxmeetdata.h"
#include "database/meetdatabase.h"
#include "lynx/liffile.h"
#include "lynx/lifledger.h"
#include "lynx/lifwatcher.h"
#include "lynx/lynxfiles.h"
#include "lynx/lynxfolderwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The timing software does not wait for the files, so their statements may take longer than a
// request on the line may.
constexpr int kFilesTimeoutMs = 10000;

DatabaseSettings forFiles(DatabaseSettings settings)
{
    // Raises the time-out, never lowers it: 3000 ms becomes 10000 ms, while 15000 ms stays.
    settings.requestTimeoutMs = qMax(settings.requestTimeoutMs, kFilesTimeoutMs);
    return settings;
}

// The ledger's default place: the application's data folder.
QString defaultLedgerPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a writable data location, the ledger goes into the home folder.
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder + QStringLiteral("/lif-ledger.txt");
}

} // namespace

LynxExchange::LynxExchange(const DatabaseSettings &settings, const Setup &setup)
    : setup(setup), db(std::make_unique<MeetDatabase>(forFiles(settings))),
      journal(setup.journalPath)
{
    intake = std::make_unique<ResultsIntake>(choice, *db, journal);
    // Every report of the intake is passed on with the heat's event, round and heat numbers.
    intake->setListener([this](const ResultsIntake::Report &report) {
        Q_EMIT resultsHandled(report.requestCode, report.heat.eventNumber, report.heat.roundNumber,
                              report.heat.heatNumber, report.stored, report.reason,
                              report.journalled);
    });
}

LynxExchange::~LynxExchange() = default;

std::shared_ptr<MeetDatabase::Stopper> LynxExchange::databaseStopper() const
{
    return db->stopper();
}

void LynxExchange::start()
{
    // A second call would create a second writer, timer and watcher, so later calls do nothing.
    if (started)
        return;
    started = true;
    if (!setup.inputFolder.isEmpty()) {
        writer = std::make_unique<LynxFolderWriter>(setup.inputFolder);
        refreshTimer = new QTimer(this);
        refreshTimer->setInterval(setup.refreshMs);
        connect(refreshTimer, &QTimer::timeout, this, &LynxExchange::refreshInput);
        refreshTimer->start();
        qCInfo(lcCore).noquote() << "writing the meet data files into" << setup.inputFolder;
    }
    if (!setup.outputFolder.isEmpty()) {
        // The ledger is created and loaded before the watcher is connected and started, because
        // storeResultsFile dereferences it for every file.
        ledger = std::make_unique<LifLedger>();
        ledger->load(setup.ledgerPath.isEmpty() ? defaultLedgerPath() : setup.ledgerPath);
        watcher = new LifWatcher(setup.outputFolder, this);
        watcher->setPollInterval(std::chrono::milliseconds(setup.pollMs));
        connect(watcher, &LifWatcher::fileReady, this, &LynxExchange::storeResultsFile);
        watcher->start();
        qCInfo(lcCore).noquote() << "storing the results files of" << setup.outputFolder;
    }
}

void LynxExchange::useDatabase(const DatabaseSettings &settings)
{
    db->useSettings(forFiles(settings));
}

void LynxExchange::useChoice(int competitionId, int sessionId)
{
    choice = MeetChoice(competitionId, sessionId);
    // Writes the files for the new choice at once instead of waiting for the next timer beat.
    refreshInput();
}

void LynxExchange::refreshInput()
{
    // No input folder, or no competition chosen yet (0): nothing is written.
    if (!writer || choice.competition == 0)
        return;
    const std::optional<LynxMeetData> data = readLynxMeetData(*db, choice);
    // When the database gives nothing, the files already in the folder stay as they were.
    if (!data) {
        qCDebug(lcCore) << "meet data files not refreshed: the meet database did not give them";
        return;
    }
    const QList<std::pair<QString, QString>> files{
        {QStringLiteral("lynx.sch"), lynxScheduleText(data->heats)},
        {QStringLiteral("lynx.evt"), lynxEventText(data->heats)},
        {QStringLiteral("lynx.ppl"), lynxPeopleText(data->people)},
    };
    QStringList written;
    // Each file is written on its own; only those reported as Written are logged, so an unchanged
    // or failed write does not stop the others.
    for (const auto &[name, text] : files) {
        if (writer->write(name, encodeLynxFile(text, setup.codeSet, setup.singleByte)) ==
            LynxFolderWriter::Outcome::Written)
            written << name;
    }
    if (!written.isEmpty())
        qCInfo(lcCore).noquote() << "wrote" << written.join(QStringLiteral(", ")) << "for"
                                 << data->heats.size() << "heats";
}

void LynxExchange::storeResultsFile(const QString &path, const QByteArray &contents)
{
    const QString name = QFileInfo(path).fileName();
    const QByteArray hash = LifLedger::sha256(contents);
    // A file is skipped only when name, size and SHA-256 hash all match the ledger, so a changed
    // file under the same name is handled again.
    if (ledger->contains(name, contents.size(), hash))
        return;

    const LifFile file = readLifFile(decodeLynxFile(contents, setup.singleByte));
    // An unreadable file is journalled under the code "RFL" and reported with event, round and
    // heat 0, since none could be read.
    if (!file.isUsable()) {
        const QString reason = QStringLiteral("results file %1: %2").arg(name, file.problem);
        qCWarning(lcCore).noquote() << reason;
        const bool journalled = journal.append(QStringLiteral("RFL"), reason, file.body);
        Q_EMIT resultsHandled(QStringLiteral("RFL"), 0, 0, 0, false, reason, journalled);
    } else {
        qCInfo(lcCore).noquote() << "storing the results file" << name << "(event"
                                 << file.heat.eventNumber << "round" << file.heat.roundNumber
                                 << "heat" << file.heat.heatNumber << ")";
        // Held while the body is processed, so that the intake's statements run within this
        // request on db.
        const MeetDatabase::Request request(*db);
        intake->processResults(file.body, true);
    }
    // Handed over once, stored or journalled: a restart must not store it a second time.
    ledger->record(name, contents.size(), hash);
}
