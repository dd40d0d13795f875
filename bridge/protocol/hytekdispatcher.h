#pragma once

#include "protocol/answeroperations.h"
#include "protocol/codeset.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

struct HytekReply
{
    QString code;
    QString body;
    bool withChecksum = false;

    bool operator==(const HytekReply &other) const
    {
        return code == other.code && body == other.body && withChecksum == other.withChecksum;
    }
};

// Turns one request packet into at most one reply. It keeps no state between packets; everything
// a request depends on belongs to the answer and results operations.
class HytekDispatcher
{
public:
    using Clock = std::function<QDateTime()>;

    HytekDispatcher(AnswerOperations &answers, ResultsOperations &results,
                    Clock clock = &QDateTime::currentDateTime);

    // The code set the line's request bodies are read in (Latin-1 unless the timing software is
    // set to a Windows code page).
    void setCodeSet(CodeSet set) { codeSet = set; }

    // No value means the packet gets no reply: it failed the validity check, its fields did not
    // fit, the code is unknown, or the command is one that is never answered.
    std::optional<HytekReply> handle(const QByteArray &packet);

    // Whether handling the packet asks nothing of the answer or results operations: who-are-you,
    // ping, date and time, an unknown code, a packet that fails the check.
    static bool needsNoOperations(const QByteArray &packet);

private:
    AnswerOperations &answers;
    ResultsOperations &results;
    Clock clock;
    CodeSet codeSet = CodeSet::Latin1;
};
