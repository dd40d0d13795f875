#pragma once

#include "linescript.h"
#include "protocol/packetreader.h"

#include <QList>
#include <QString>

class QIODevice;
class QTextStream;

namespace linecheck {

struct RunOptions
{
    // How long to wait for a reply: from the end of the request, and again from each chunk of
    // the reply (at 9600 baud a long start list takes seconds to arrive).
    int timeoutMs = 3000;
    // Also print the bytes in hex.
    bool raw = false;
    // Print only the requests that failed (and the summary).
    bool quiet = false;
};

struct RunSummary
{
    int requests = 0;
    int answered = 0;
    int failed = 0;
};

// Plays the timing software's side of the line: sends each request in turn, waits for its reply
// and prints what went and came back. One request at a time, as the timing software does; the
// blocking wait functions of the line (a serial port or a TCP socket) do the waiting, so no event
// loop is needed.
class LineRunner
{
public:
    LineRunner(QIODevice &line, QTextStream &out, const RunOptions &options);

    RunSummary run(const QList<Request> &requests);

    // "3 requests, 2 answered, 1 failed"
    static QString summaryLine(const RunSummary &summary);

private:
    struct Report;

    void runOne(const Request &request, Report &report);
    // Takes what has already arrived without waiting; packets found now were not asked for.
    void collectUnsolicited(Report &report);
    enum class ReadResult
    {
        Data,
        Timeout,
        Error
    };
    // Reads one chunk into `arrived`, waiting `timeoutMs` at most.
    ReadResult readChunk(int timeoutMs);
    void addStray(Report &report, const QByteArray &bytes) const;
    void addPacket(Report &report, const QString &label, const QByteArray &bytes) const;
    void print(const Report &report);

    QIODevice &line;
    QTextStream &out;
    RunOptions options;
    hytek::PacketReader reader;
    QList<hytek::PacketReader::Item> arrived;
};

} // namespace linecheck
