/*
 * Shows the results journal as a flat list and lets the operator send waiting entries to the core
 * again. Each row keeps its entry's key and a waiting flag in two user roles on the time column;
 * the buttons read these back, and reload rebuilds every row from the watcher's current reading
 * while keeping the selection by key. A resend disables both resend buttons until the core's
 * journalResent report returns, and journalled results and watcher changes also trigger reload.
 */
#include "shell/journaldialog.h"

#include "core/bridgecore.h"
#include "journal/journalwatcher.h"

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order here must match the header labels set in retranslate.
enum Column
{
    TimeColumn,
    CodeColumn,
    HeatColumn,
    ReasonColumn,
    StateColumn,
    ColumnCount
};

// Both roles are stored on the time column only: the key finds an entry again across reloads, the
// flag says whether Resend selected may take it.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kWaitingRole = Qt::UserRole + 1;

} // namespace

JournalDialog::JournalDialog(BridgeCore &core, QWidget *parent) : QDialog(parent), core(core)
{
    setObjectName(QStringLiteral("journalDialog"));
    resize(640, 300);

    list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("journalList"));
    list->setColumnCount(ColumnCount);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(ReasonColumn, QHeaderView::Stretch);

    pathLabel = new QLabel(this);
    pathLabel->setObjectName(QStringLiteral("lblJournalPath"));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outcomeLabel = new QLabel(this);
    outcomeLabel->setObjectName(QStringLiteral("lblResendOutcome"));

    resendSelectedButton = new QPushButton(this);
    resendSelectedButton->setObjectName(QStringLiteral("btnResendSelected"));
    resendAllButton = new QPushButton(this);
    resendAllButton->setObjectName(QStringLiteral("btnResendAll"));
    closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("btnCloseJournal"));
    // Without auto-default, focusing a resend button does not make Enter press it.
    for (QPushButton *button : {resendSelectedButton, resendAllButton, closeButton})
        button->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(outcomeLabel, 1);
    buttons->addWidget(resendSelectedButton);
    buttons->addWidget(resendAllButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pathLabel);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);

    connect(list, &QTreeWidget::itemSelectionChanged, this, &JournalDialog::updateButtons);
    connect(resendSelectedButton, &QPushButton::clicked, this, [this] {
        // Only selected rows flagged waiting are sent, superseded ones included; with none,
        // nothing is sent.
        QStringList keys;
        const auto chosen = list->selectedItems();
        for (const QTreeWidgetItem *item : chosen) {
            if (item->data(TimeColumn, kWaitingRole).toBool())
                keys << item->data(TimeColumn, kKeyRole).toString();
        }
        if (!keys.isEmpty())
            resend(keys);
    });
    // An empty key list asks the core for every waiting entry.
    connect(resendAllButton, &QPushButton::clicked, this, [this] { resend({}); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(&core, &BridgeCore::journalResent, this, &JournalDialog::onResent);
    // A body journalled while the list is open shows up in it, and so does what another
    // program wrote to the journal.
    connect(&core, &BridgeCore::resultsHandled, this, [this](const ResultsReport &report) {
        if (report.journalled)
            reload();
    });
    connect(&core.journal(), &JournalWatcher::changed, this, &JournalDialog::reload);

    retranslate();
    reload();
}

void JournalDialog::retranslate()
{
    setWindowTitle(tr("Results journal"));
    list->setHeaderLabels(
        {tr("Time"), tr("Code"), tr("Event/round/heat"), tr("Reason"), tr("State")});
    resendSelectedButton->setText(tr("Resend selected"));
    resendAllButton->setText(tr("Resend all waiting"));
    closeButton->setText(tr("Close"));
    pathLabel->setText(tr("Results that could not be stored, kept in %1")
                           .arg(QDir::toNativeSeparators(core.resultsJournalPath())));
}

void JournalDialog::changeEvent(QEvent *event)
{
    // A language change reloads as well, since state texts and tooltips are built with tr in
    // reload.
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        reload();
    }
}

void JournalDialog::reload()
{
    const JournalReading &reading = core.journal().reading();
    // The selected keys are read before clear destroys the items, then reapplied below to rows
    // with the same key.
    const QStringList chosen = [this] {
        QStringList keys;
        const auto items = list->selectedItems();
        for (const QTreeWidgetItem *item : items)
            keys << item->data(TimeColumn, kKeyRole).toString();
        return keys;
    }();

    list->clear();
    // Recounted on each reload; it alone enables Resend all waiting.
    waiting = 0;
    // The error goes to the outcome label, and whatever entries the reading holds are still
    // listed.
    if (reading.status == JournalReading::Status::Unreadable)
        outcomeLabel->setText(reading.error);
    for (const JournalEntry &entry : reading.entries) {
        auto *item = new QTreeWidgetItem(list);
        // When the time does not parse, the raw text is shown; the raw text is always the tooltip.
        item->setText(TimeColumn, entry.when.isValid()
                                      ? entry.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                      : entry.time);
        item->setToolTip(TimeColumn, entry.time);
        item->setText(CodeColumn, entry.code);
        // The event's name from the body's own header: "1/1/1" alone tells the official little.
        item->setText(HeatColumn, entry.heatText());
        item->setData(TimeColumn, kKeyRole, entry.key());
        item->setData(TimeColumn, kWaitingRole, entry.isWaiting());

        QString reason = entry.reason;
        QString reasonTip = tr("Journalled: %1").arg(entry.reason);
        QString state;
        QColor colour;
        // Stored entries keep the first reason in the column and add any later one only to the
        // tooltip.
        switch (entry.state) {
        case JournalEntry::State::Waiting:
            state = tr("waiting");
            colour = QColor(0xa3, 0x5c, 0x00);
            break;
        case JournalEntry::State::Stored:
            state =
                entry.storedAfterOutage ? tr("stored after the outage") : tr("stored on resend");
            colour = QColor(0x2e, 0x6b, 0x2e);
            if (!entry.lastReason.isEmpty())
                reasonTip += QLatin1Char('\n') + tr("Stored, but: %1").arg(entry.lastReason);
            break;
        case JournalEntry::State::FailedAgain:
            state = tr("failed again");
            colour = QColor(0xc0, 0x14, 0x2a);
            // Why it failed this time is what the operator can act on now.
            reason = entry.lastReason;
            reasonTip += QLatin1Char('\n') +
                         tr("Sent again at %1: %2").arg(entry.resentTime, entry.lastReason);
            break;
        }
        // Applies only to entries that still wait, overriding their state text and colour.
        if (entry.isWaiting() && entry.superseded) {
            state = tr("superseded");
            colour = QColor(0x5a, 0x5a, 0x5a);
            reasonTip += QLatin1Char('\n') +
                         tr("The same heat was stored again at %1: this older body would "
                            "overwrite it, so \"Resend all waiting\" passes it over. Select it "
                            "and press \"Resend selected\" to store it all the same.")
                             .arg(entry.supersededTime);
        }
        // The count uses waitsToBeSent, a separate test from the isWaiting flag stored on the row.
        if (entry.waitsToBeSent())
            ++waiting;
        item->setText(ReasonColumn, reason);
        item->setToolTip(ReasonColumn, reasonTip);
        item->setText(StateColumn, state);
        item->setForeground(StateColumn, QBrush(colour));
        if (chosen.contains(entry.key()))
            item->setSelected(true);
    }
    // The reason column stretches, so only the other four are sized to their contents.
    for (int column : {TimeColumn, CodeColumn, HeatColumn, StateColumn})
        list->resizeColumnToContents(column);
    updateButtons();
}

void JournalDialog::resend(const QStringList &keys)
{
    // Set before the call so updateButtons disables both resend buttons until onResent clears it.
    sending = true;
    outcomeLabel->setText(tr("Sending to the meet database..."));
    updateButtons();
    core.resendJournal(keys);
}

void JournalDialog::onResent(const ResendRun &run)
{
    // The bridge's own delivery after an outage: the list follows, the operator's resend (if one
    // is under way) keeps its place in the label.
    if (run.sender == ResultsJournal::Sender::AfterOutage) {
        reload();
        return;
    }
    // Only an operator's resend clears sending and writes a summary: three outcomes with two
    // stored read "2 of 3 stored; the others still wait."
    sending = false;
    reload();
    if (!run.isRead())
        outcomeLabel->setText(run.error);
    else if (run.outcomes.isEmpty())
        outcomeLabel->setText(tr("Nothing was waiting."));
    else if (run.allStored() && run.outcomes.size() == 1)
        outcomeLabel->setText(tr("Stored."));
    else if (run.allStored())
        outcomeLabel->setText(tr("All %1 stored.").arg(run.outcomes.size()));
    else
        outcomeLabel->setText(tr("%1 of %2 stored; the others still wait.")
                                  .arg(run.storedCount())
                                  .arg(run.outcomes.size()));
    // Appended to the summary just set, as in "All 2 stored. 1 superseded, passed over."
    if (run.isRead() && !run.superseded.isEmpty())
        outcomeLabel->setText(outcomeLabel->text() + QLatin1Char(' ') +
                              tr("%1 superseded, passed over.").arg(run.superseded.size()));
    updateButtons();
}

void JournalDialog::updateButtons()
{
    // Resend selected needs at least one selected waiting row, Resend all a nonzero waiting count;
    // both stay off while sending.
    bool anyChosenWaiting = false;
    const auto chosen = list->selectedItems();
    for (const QTreeWidgetItem *item : chosen)
        anyChosenWaiting = anyChosenWaiting || item->data(TimeColumn, kWaitingRole).toBool();
    resendSelectedButton->setEnabled(!sending && anyChosenWaiting);
    resendAllButton->setEnabled(!sending && waiting > 0);
}
