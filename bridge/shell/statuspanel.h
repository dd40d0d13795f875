#pragma once

#include "core/bridgestatus.h"

#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

// The status block in the window's right-hand panel: one compact line each for the line to the
// timing software, the meet database, the results, the timing software's files (only while
// folders are served) and discovery, in red or amber where the
// operator is needed and plain when all is well. It only shows what it is given.
//
// Each value label carries its whole text in its tooltip and in the property "fullText" (what is
// shown may be cut short to fit), and its level in the property "level": "good", "attention" or
// "problem".
class StatusPanel : public QWidget
{
    Q_OBJECT

public:
    explicit StatusPanel(QWidget *parent = nullptr);

    void showStatus(const BridgeStatus &status);

    // The texts as this panel words them, for its labels and for whoever shows the same.
    static QString lineText(const BridgeStatus &status);
    static QString databaseText(const BridgeStatus &status);
    static QString resultsText(const BridgeStatus &status);
    static QString filesText(const BridgeStatus &status);
    static QString discoveryText(const BridgeStatus &status);

Q_SIGNALS:
    // The operator asked for the results journal's list.
    void journalRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Row
    {
        QLabel *caption = nullptr;
        QLabel *value = nullptr;
    };

    Row addRow(int row, const char *name);
    void setRow(const Row &row, const QString &text, BridgeStatus::Level level);
    void elide(QLabel *value);
    void retranslate();

    QGridLayout *grid = nullptr;
    Row line;
    Row database;
    Row results;
    Row files;
    Row discovery;
    QPushButton *journalButton = nullptr;
    BridgeStatus shown;
};
