/*
 * Runs the exchange for whichever folders are set: start() makes the input writer with its refresh
 * timer and the results watcher with its ledger. Meet data goes from the link through the
 * lynx*Text builders and encodeLynxFile into the writer. Results go from the watcher's fileReady
 * into storeResultsFile, which checks the ledger, parses the file, hands it to the link and
 * records it. The watcher stays paused while the ledger cannot be loaded or written, or no
 * competition is chosen; retryLedger and useChoice resume it. tellProblem joins the three problem
 * sources into one signal, sent only when the text changes.
 */
#include "lynx/lynxexchange.h"

#include "lynx/liffile.h"
#include "lynx/lifledger.h"
#include "lynx/lifwatcher.h"
#include "lynx/lynxfiles.h"
#include "lynx/lynxfolderwriter.h"
#include "lynx/lynxlog.h"
#include "lynx/lynxmeetdatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The ledger's default place: the application's data folder.
QString defaultLedgerPath()
{
    // An empty writable location falls back to the home folder, so the ledger always gets a path.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return folder + QStringLiteral("/lif-ledger.txt");
}

} // namespace

LynxExchange::LynxExchange(const DatabaseSettings &settings, const Setup &setup) : setup(setup)
{
    // The stopper is taken from the concrete database object before it is moved into meet; the
    // test constructor leaves it null.
    auto own = std::make_unique<LynxMeetDatabase>(settings, setup.journalPath);
    stopper = own->stopper();
    meet = std::move(own);
}

LynxExchange::LynxExchange(std::unique_ptr<LynxMeetLink> link, const Setup &setup)
    : setup(setup), meet(std::move(link))
{
}

LynxExchange::~LynxExchange() = default;

void LynxExchange::start()
{
    // A second call returns here, so the timers and the watcher are made only once.
    if (started)
        return;
    started = true;
    if (!setup.inputFolder.isEmpty()) {
        writer = std::make_unique<LynxFolderWriter>(setup.inputFolder);
        refreshTimer = new QTimer(this);
        refreshTimer->setInterval(setup.refreshMs);
        connect(refreshTimer, &QTimer::timeout, this, &LynxExchange::refreshInput);
        refreshTimer->start();
        qCInfo(lcLynx).noquote() << "writing the meet data files into" << setup.inputFolder;
    }
    if (!setup.outputFolder.isEmpty()) {
        ledger = std::make_unique<LifLedger>();
        watcher = new LifWatcher(setup.outputFolder, this);
        watcher->setPollInterval(std::chrono::milliseconds(setup.pollMs));
        connect(watcher, &LifWatcher::fileReady, this, &LynxExchange::storeResultsFile);
        connect(watcher, &LifWatcher::folderProblemChanged, this, [this](const QString &problem) {
            outputProblem = problem;
            tellProblem();
        });
        // The retry timer is only made here; pauseResults starts it and retryLedger stops it once
        // the ledger works.
        ledgerRetry = new QTimer(this);
        ledgerRetry->setInterval(setup.pollMs);
        connect(ledgerRetry, &QTimer::timeout, this, &LynxExchange::retryLedger);
        qCInfo(lcLynx).noquote() << "storing the results files of" << setup.outputFolder;
        ledgerLoaded =
            ledger->load(setup.ledgerPath.isEmpty() ? defaultLedgerPath() : setup.ledgerPath);
        // The watcher starts only on a loaded ledger. Otherwise the folder begins paused with
        // watcherStarted false, and retryLedger starts it later.
        if (ledgerLoaded) {
            watcherStarted = true;
            watcher->start();
        } else {
            pauseResults();
        }
    }
    // The first write or folder check happens at start; without a chosen competition it only
    // checks the folder.
    if (writer)
        refreshInput();
}

void LynxExchange::pauseResults()
{
    watcher->pause();
    ledgerRetry->start();
    qCWarning(lcLynx).noquote() << QStringLiteral("results folder %1 paused: %2; nothing is stored "
                                                  "from it until the ledger works again")
                                       .arg(setup.outputFolder, ledger->problem());
    tellProblem();
}

void LynxExchange::retryLedger()
{
    // A ledger that loaded but failed a record retries its pending lines; one that never loaded is
    // loaded again from the same path.
    const bool works = ledgerLoaded ? ledger->writePending() : ledger->load(ledger->path());
    if (!works) {
        tellProblem();
        return;
    }
    ledgerLoaded = true;
    ledgerRetry->stop();
    qCInfo(lcLynx).noquote() << "results folder" << setup.outputFolder
                             << "resumed: the ledger works again";
    tellProblem();
    // watcherStarted tells the two cases apart. A folder paused after a failed record is resumed,
    // so its complete files are reported again and checked against the ledger; one never started
    // because the ledger did not load is started now.
    if (watcherStarted) {
        watcher->resume();
    } else {
        watcherStarted = true;
        watcher->start();
    }
}

void LynxExchange::tellProblem()
{
    QStringList problems;
    if (!inputProblem.isEmpty())
        problems << QStringLiteral("input folder %1: %2")
                        .arg(QDir::toNativeSeparators(setup.inputFolder), inputProblem);
    if (ledger && !ledger->problem().isEmpty())
        problems << QStringLiteral("results folder paused: %1").arg(ledger->problem());
    if (!outputProblem.isEmpty())
        problems << QStringLiteral("results folder %1: %2")
                        .arg(QDir::toNativeSeparators(setup.outputFolder), outputProblem);
    const QString problem = problems.join(QStringLiteral("; "));
    // An unchanged joined text sends nothing, so a retry on every poll with the same problem does
    // not repeat the signal.
    if (problem == toldProblem)
        return;
    toldProblem = problem;
    Q_EMIT folderProblemChanged(problem);
}

void LynxExchange::useDatabase(const DatabaseSettings &settings)
{
    meet->useServer(settings);
}

void LynxExchange::useChoice(int competitionId, int sessionId)
{
    choice = MeetChoice(competitionId, sessionId);
    // Files that waited for a competition to be chosen are read again now.
    if (watcherStarted && watcher->isPaused() && choice.competition != 0 && ledgerLoaded &&
        !ledger->hasPending())
        watcher->resume();
    refreshInput();
}

void LynxExchange::refreshInput()
{
    if (!writer)
        return;
    // Without meet data to write, the folder is still looked at, so that the operator learns of
    // a missing share before the first heat needs it.
    const auto checkOnly = [this] {
        inputProblem = writer->checkFolder();
        tellProblem();
    };
    // A competition of 0 means none is chosen; storeResultsFile uses the same test.
    if (choice.competition == 0)
        return checkOnly();
    const std::optional<LynxMeetData> data = meet->meetData(choice);
    if (!data) {
        qCDebug(lcLynx) << "meet data files not refreshed: the meet database did not give them";
        return checkOnly();
    }
    // Each file is encoded and written on its own. The writer skips a file whose bytes are
    // unchanged, so written lists only the files that changed.
    const QList<std::pair<QString, QString>> files{
        {QStringLiteral("lynx.sch"), lynxScheduleText(data->heats)},
        {QStringLiteral("lynx.evt"), lynxEventText(data->heats)},
        {QStringLiteral("lynx.ppl"), lynxPeopleText(data->people)},
    };
    QStringList written;
    for (const auto &[name, text] : files) {
        if (writer->write(name, encodeLynxFile(text, setup.codeSet, setup.singleByte)) ==
            LynxFolderWriter::Outcome::Written)
            written << name;
    }
    if (!written.isEmpty())
        qCInfo(lcLynx).noquote() << "wrote" << written.join(QStringLiteral(", ")) << "for"
                                 << data->heats.size() << "heats";
    inputProblem = writer->problem();
    tellProblem();
}

void LynxExchange::storeResultsFile(const QString &path, const QByteArray &contents)
{
    // Paused: the watcher reports the file again when the folder resumes.
    if (!ledgerLoaded || ledger->hasPending())
        return;
    // At start the competition is not chosen yet: a meet's folder stored now would all be
    // journalled as such, and counted as handed over. The files wait for the choice.
    if (choice.competition == 0) {
        qCInfo(lcLynx).noquote() << "results files of" << setup.outputFolder
                                 << "wait until a competition is chosen";
        watcher->pause();
        return;
    }
    // The ledger keys on name, size and SHA-256 of the bytes. A file reported again unchanged,
    // after a resume, returns here, while the same name with new contents goes on to be stored.
    const QString name = QFileInfo(path).fileName();
    const QByteArray hash = LifLedger::sha256(contents);
    if (ledger->contains(name, contents.size(), hash))
        return;

    // Lines without a time are logged one by one; whether the file as a whole is usable is decided
    // separately below.
    const LifFile file = readLifFile(decodeLynxFile(contents, setup.singleByte));
    for (const int line : file.unplacedLines)
        qCInfo(lcLynx).noquote() << "results file" << name << ": line" << line
                                 << "has no time (not placed), not stored";
    // An unusable file is not stored but journalled under RFL with its reason. It still counts as
    // handed over and is recorded in the ledger below.
    if (!file.isUsable()) {
        const QString reason = QStringLiteral("results file %1: %2").arg(name, file.problem);
        qCWarning(lcLynx).noquote() << reason;
        ResultsReport report;
        report.requestCode = QStringLiteral("RFL");
        report.reason = reason;
        report.journalled = meet->journal(report.requestCode, reason, file.body);
        Q_EMIT resultsHandled(report);
    } else {
        qCInfo(lcLynx).noquote() << "storing the results file" << name << "(event"
                                 << file.heat.eventNumber << "round" << file.heat.roundNumber
                                 << "heat" << file.heat.heatNumber << ")";
        // The header is the text before the first CR. Over 80 characters it is cut to 80 plus
        // "...": a 100-character header shows its first 80.
        const QString header = file.body.section(QChar(0x0D), 0, 0);
        const ResultsReport report = meet->storeResults(
            file.body,
            QStringLiteral("results file %1 (header %2)")
                .arg(name, header.size() > 80 ? header.left(80) + QStringLiteral("...") : header),
            choice);
        Q_EMIT resultsHandled(report);
        // A report that is not stored is still recorded below, so a partial store is not tried
        // again after a restart.
        const bool stored = report.stored;
        // The line an operator (or a script) waits for: this file is done.
        if (stored)
            qCInfo(lcLynx).noquote() << "results file" << name << "stored";
        else
            qCWarning(lcLynx).noquote() << "results file" << name << "not stored in full";
    }
    // Handed over once, stored or journalled: a restart must not store it a second time. The
    // line is on the disk before the next file is looked at; if it cannot be, nothing more is
    // stored until it is.
    if (!ledger->record(name, contents.size(), hash))
        pauseResults();
}
