/*
 * Sends a script's requests one at a time over a blocking line and writes a report of what went
 * and came for each. run keeps one Report in progress: runOne writes the request and waits for a
 * packet whose code answers it. The report is finished just before the next request goes out, or
 * after the last one. finish first lets collectUnsolicited take in anything that came late, then
 * counts the report and prints it. readChunk feeds the shared PacketReader and queues its packets
 * in arrived. Both runOne and collectUnsolicited drain that queue, so a packet read during one
 * request's wait can be settled against that request or the previous one.
 */
#include "linerunner.h"

#include "linedevice.h"
#include "replycheck.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <QTextStream>

#include <optional>

namespace linecheck {

namespace {

// Labels are padded to 10 columns after a 4-space indent, so text starts at column 14, and
// continuationIndent gives 14 blanks, so wrapped byte lines sit under it: "    sent      " then
// the bytes.
constexpr int kLabelWidth = 10;
const QString kIndent = QStringLiteral("    ");

QString continuationIndent()
{
    return QString(kIndent.size() + kLabelWidth, QLatin1Char(' '));
}

} // namespace

struct LineRunner::Report
{
    int index = 0;
    QString source;
    QStringList lines;
    bool answered = false;
    bool failed = false;

    void add(const QString &label, const QString &text)
    {
        // leftJustified pads but does not cut, so a label longer than 10 characters would push its
        // text right; every label used here is 8 characters or fewer.
        lines.append(kIndent + label.leftJustified(kLabelWidth) + text);
    }
    void verdict(bool ok, const QString &text)
    {
        add(ok ? QStringLiteral("ok") : QStringLiteral("FAILED"), text);
        // failed only ever turns on: one bad verdict fails the whole request, even if a good reply
        // follows it.
        if (!ok)
            failed = true;
    }
};

LineRunner::LineRunner(QIODevice &line, QTextStream &out, const RunOptions &options)
    : line(line), out(out), options(options)
{
}

RunSummary LineRunner::run(const QList<Request> &requests)
{
    RunSummary summary;
    summary.requests = int(requests.size());
    // Empty until the first request; it then holds the report still open for late packets.
    std::optional<Report> previous;
    const auto finish = [&](Report &report) {
        // A reply that comes after its request was settled (an answer to a request sent with
        // !noreply, a second reply) shows up only now, and counts against that request.
        collectUnsolicited(report);
        // A request adds at most one to answered and one to failed, however many verdicts it
        // collected.
        summary.answered += report.answered ? 1 : 0;
        summary.failed += report.failed ? 1 : 0;
        print(report);
    };
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (previous)
            finish(*previous);
        previous = Report{};
        previous->index = int(i) + 1;
        previous->source = requests.at(i).source;
        runOne(requests.at(i), *previous);
    }
    if (previous)
        finish(*previous);
    return summary;
}

QString LineRunner::summaryLine(const RunSummary &summary)
{
    // Only the word "request" follows the count; answered and failed are not made plural.
    return QStringLiteral("%1 %2, %3 answered, %4 failed")
        .arg(summary.requests)
        .arg(summary.requests == 1 ? QStringLiteral("request") : QStringLiteral("requests"))
        .arg(summary.answered)
        .arg(summary.failed);
}

void LineRunner::runOne(const Request &request, Report &report)
{
    const QByteArray bytes = encodeRequest(request);
    addPacket(report, QStringLiteral("sent"), bytes);
    // A short write fails the request at once and is not retried.
    if (line.write(bytes) != bytes.size()) {
        report.verdict(false, QStringLiteral("cannot write: %1").arg(line.errorString()));
        return;
    }
    // At 9600 baud a results table takes seconds to go out; the wait is per written chunk.
    while (line.bytesToWrite() > 0) {
        if (!line.waitForBytesWritten(options.timeoutMs)) {
            report.verdict(false, QStringLiteral("request not written within %1 ms: %2")
                                      .arg(options.timeoutMs)
                                      .arg(line.errorString()));
            return;
        }
    }
    // Nothing is read here, so anything the bridge still sends is reported as unasked when this
    // report is finished.
    if (!request.expectReply) {
        report.verdict(true, QStringLiteral("no reply expected"));
        return;
    }

    // An empty list means any complete packet ends the wait.
    const QStringList expected = replyCodesFor(request.code);
    QDeadlineTimer deadline(options.timeoutMs);
    for (;;) {
        // Packets queued by an earlier read are settled before any new wait.
        while (!arrived.isEmpty()) {
            const hytek::PacketReader::Item item = arrived.takeFirst();
            if (item.kind == hytek::PacketReader::Item::Stray) {
                addStray(report, item.bytes);
                continue;
            }
            addPacket(report, QStringLiteral("received"), item.bytes);
            const ReplyVerdict verdict = checkReply(request.code, item.bytes);
            // Every received packet gets a verdict from checkReply, whether or not its code ends
            // the wait.
            report.verdict(verdict.ok, verdict.text);
            // A packet with another code answers something else (an earlier request, or
            // nothing): the reply to this one may still follow.
            if (expected.isEmpty() || expected.contains(replyCode(item.bytes))) {
                report.answered = true;
                return;
            }
        }
        const ReadResult result =
            deadline.hasExpired() ? ReadResult::Timeout : readChunk(int(deadline.remainingTime()));
        if (result == ReadResult::Data) {
            // Each chunk restarts the full timeout: with 3000 ms, chunks at 2500 and 5000 ms keep
            // the wait going until 8000 ms. Stray bytes or part of a packet restart it too.
            deadline.setRemainingTime(options.timeoutMs);
            continue;
        }
        if (result == ReadResult::Error) {
            report.verdict(false, QStringLiteral("cannot read: %1").arg(line.errorString()));
            return;
        }
        const QString what = expected.isEmpty()
                                 ? QStringLiteral("reply")
                                 : expected.join(QLatin1String(" or ")) + QStringLiteral(" reply");
        // Bytes of an unfinished packet are shown as partial and taken out of the reader, so they
        // are not joined to the next request's reply.
        if (reader.pending().isEmpty()) {
            report.verdict(false,
                           QStringLiteral("no %1 within %2 ms").arg(what).arg(options.timeoutMs));
        } else {
            const QByteArray partial = reader.takePending();
            addPacket(report, QStringLiteral("partial"), partial);
            report.verdict(false, QStringLiteral("no complete %1 within %2 ms (%3 bytes, no EOT)")
                                      .arg(what)
                                      .arg(options.timeoutMs)
                                      .arg(partial.size()));
        }
        return;
    }
}

void LineRunner::collectUnsolicited(Report &report)
{
    // readChunk(0) only polls, so the loop ends at the first read that finds nothing; an error
    // here ends it without a verdict.
    while (readChunk(0) == ReadResult::Data) {
    }
    while (!arrived.isEmpty()) {
        const hytek::PacketReader::Item item = arrived.takeFirst();
        if (item.kind == hytek::PacketReader::Item::Stray) {
            addStray(report, item.bytes);
            continue;
        }
        addPacket(report, QStringLiteral("unasked"), item.bytes);
        report.verdict(false, QStringLiteral("a packet that answers no request"));
    }
}

LineRunner::ReadResult LineRunner::readChunk(int timeoutMs)
{
    // Bytes already buffered are read without a wait. The error is cleared before the wait so that
    // waitOnlyTimedOut judges only this wait.
    if (line.bytesAvailable() == 0) {
        clearWaitError(line);
        if (!line.waitForReadyRead(timeoutMs))
            return waitOnlyTimedOut(line) ? ReadResult::Timeout : ReadResult::Error;
    }
    const QByteArray chunk = line.readAll();
    // A wake-up with nothing to read is treated like a timeout.
    if (chunk.isEmpty())
        return ReadResult::Timeout;
    arrived += reader.feed(chunk);
    return ReadResult::Data;
}

void LineRunner::addStray(Report &report, const QByteArray &bytes) const
{
    report.add(QStringLiteral("ignored"),
               showBytes(bytes, continuationIndent()) +
                   QStringLiteral("  (%1 bytes outside a packet)").arg(bytes.size()));
    if (options.raw)
        report.add(QStringLiteral("hex"), hexBytes(bytes, continuationIndent()));
}

void LineRunner::addPacket(Report &report, const QString &label, const QByteArray &bytes) const
{
    report.add(label, showBytes(bytes, continuationIndent()));
    if (options.raw)
        report.add(QStringLiteral("hex"), hexBytes(bytes, continuationIndent()));
}

void LineRunner::print(const Report &report)
{
    // quiet hides only passing requests; the caller still prints the summary.
    if (options.quiet && !report.failed)
        return;
    out << QLatin1Char('[') << report.index << QStringLiteral("] ") << report.source
        << QLatin1Char('\n');
    for (const QString &text : report.lines)
        out << text << QLatin1Char('\n');
    // Flushing after each report shows progress while later requests are still waiting.
    out.flush();
}

} // namespace linecheck
