#pragma once

#include "journal/journalresend.h"

#include <QDialog>

class BridgeCore;
class QLabel;
class QPushButton;
class QTreeWidget;

// The results journal as a list: each body that could not be stored, with its time, request code,
// heat, reason and state (waiting, stored on resend, failed again). Resend hands the chosen or all
// waiting entries to the core, which stores them on its database thread; the list follows the
// outcome when it arrives, so the window never waits for the database.
class JournalDialog : public QDialog
{
    Q_OBJECT

public:
    explicit JournalDialog(BridgeCore &core, QWidget *parent = nullptr);

    // Shows the journal as its watcher has it now.
    void reload();

protected:
    void changeEvent(QEvent *event) override;

private:
    void resend(const QStringList &keys);
    void onResent(const ResendRun &run);
    void updateButtons();
    void retranslate();

    BridgeCore &core;
    QTreeWidget *list = nullptr;
    QLabel *pathLabel = nullptr;
    QLabel *outcomeLabel = nullptr;
    QPushButton *resendSelectedButton = nullptr;
    QPushButton *resendAllButton = nullptr;
    QPushButton *closeButton = nullptr;
    bool sending = false;
    int waiting = 0;
};
