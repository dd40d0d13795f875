#include "shell/statuspanel.h"

#include "core/statustext.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

const char *levelName(BridgeStatus::Level level)
{
    switch (level) {
    case BridgeStatus::Level::Good:
        break;
    case BridgeStatus::Level::Attention:
        return "attention";
    case BridgeStatus::Level::Problem:
        return "problem";
    }
    return "good";
}

// Red and amber that stay readable on the panel's light background; all well keeps the
// palette's own text colour, so nothing draws the eye.
QString levelStyle(BridgeStatus::Level level)
{
    switch (level) {
    case BridgeStatus::Level::Good:
        break;
    case BridgeStatus::Level::Attention:
        return QStringLiteral("color: #a35c00;");
    case BridgeStatus::Level::Problem:
        return QStringLiteral("color: #c0142a; font-weight: bold;");
    }
    return QString();
}

} // namespace

StatusPanel::StatusPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusPanel"));
    // Small text, like the build line: the block sits between the lists and the buttons.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    setFont(small);

    grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    line = addRow(0, "Line");
    database = addRow(1, "Database");
    results = addRow(2, "Results");
    files = addRow(3, "Files");
    discovery = addRow(4, "Discovery");

    journalButton = new QPushButton(this);
    journalButton->setObjectName(QStringLiteral("btnJournal"));
    journalButton->setFont(small);
    journalButton->setAutoDefault(false);
    journalButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    journalButton->setStyleSheet(QStringLiteral("padding: 0px 6px;"));
    grid->addWidget(journalButton, 2, 2);
    grid->setColumnStretch(1, 1);
    connect(journalButton, &QPushButton::clicked, this, &StatusPanel::journalRequested);

    retranslate();
    showStatus(BridgeStatus());
}

StatusPanel::Row StatusPanel::addRow(int row, const char *name)
{
    Row added;
    added.caption = new QLabel(this);
    added.caption->setObjectName(QStringLiteral("lblStatus%1Caption").arg(QLatin1String(name)));
    added.caption->setStyleSheet(QStringLiteral("color: #5a5a5a;"));
    added.value = new QLabel(this);
    added.value->setObjectName(QStringLiteral("lblStatus%1").arg(QLatin1String(name)));
    // A long error text is cut to the panel's width instead of widening the window.
    added.value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    added.value->setMinimumWidth(0);
    added.value->setTextFormat(Qt::PlainText);
    grid->addWidget(added.caption, row, 0);
    grid->addWidget(added.value, row, 1, 1, row == 2 ? 1 : 2);
    return added;
}

void StatusPanel::retranslate()
{
    line.caption->setText(tr("Line:"));
    database.caption->setText(tr("Database:"));
    results.caption->setText(tr("Results:"));
    files.caption->setText(tr("Files:"));
    discovery.caption->setText(tr("Discovery:"));
    journalButton->setText(tr("Journal..."));
    journalButton->setToolTip(tr("The results that could not be stored, to send them again"));
}

void StatusPanel::showStatus(const BridgeStatus &status)
{
    shown = status;
    setRow(line, lineText(status), status.lineLevel());
    setRow(database, databaseText(status), status.databaseLevel());
    setRow(results, resultsText(status), status.resultsLevel());
    setRow(files, filesText(status), status.filesLevel());
    // Most set-ups have no folders: no line for them.
    files.caption->setVisible(status.filesOn);
    files.value->setVisible(status.filesOn);
    setRow(discovery, discoveryText(status), BridgeStatus::Level::Good);
}

void StatusPanel::setRow(const Row &row, const QString &text, BridgeStatus::Level level)
{
    row.value->setProperty("fullText", text);
    row.value->setProperty("level", QLatin1String(levelName(level)));
    row.value->setToolTip(text);
    row.value->setStyleSheet(levelStyle(level));
    elide(row.value);
}

void StatusPanel::elide(QLabel *value)
{
    const QString text = value->property("fullText").toString();
    const int width = value->width();
    // Before the first layout the label has no width of its own yet: the whole text for now.
    if (width <= 20) {
        value->setText(text);
        return;
    }
    // Why something is down is what the operator acts on: it gets a second line of its own
    // rather than being cut off behind the server's name.
    const qsizetype split = value->property("level").toString() == QLatin1String("problem")
                                ? text.indexOf(QStringLiteral(": "))
                                : -1;
    const QFontMetrics metrics = value->fontMetrics();
    if (split < 0) {
        value->setText(metrics.elidedText(text, Qt::ElideRight, width));
        return;
    }
    value->setText(metrics.elidedText(text.left(split + 1), Qt::ElideRight, width) +
                   QLatin1Char('\n') +
                   metrics.elidedText(text.mid(split + 2), Qt::ElideRight, width));
}

void StatusPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The labels get their widths from the layout after this panel's own.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (const Row *row : {&line, &database, &results, &files, &discovery})
                elide(row->value);
        },
        Qt::QueuedConnection);
}

void StatusPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        showStatus(shown);
    }
}

QString StatusPanel::lineText(const BridgeStatus &status)
{
    return statustext::lineText(status);
}

QString StatusPanel::databaseText(const BridgeStatus &status)
{
    return statustext::databaseText(status);
}

QString StatusPanel::resultsText(const BridgeStatus &status)
{
    return statustext::resultsText(status);
}

QString StatusPanel::filesText(const BridgeStatus &status)
{
    return statustext::filesText(status);
}

QString StatusPanel::discoveryText(const BridgeStatus &status)
{
    return statustext::discoveryText(status);
}
