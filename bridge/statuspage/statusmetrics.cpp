/*
 * Counts what the bridge does and renders it, together with the gauges of a BridgeStatus passed
 * in, as Prometheus exposition text. The four recording methods only add to members: answered
 * request codes with their answer times, results stored or journalled, results stored by a resend,
 * and the page's own HTTP statuses. text() only reads those counters, so it can be called for
 * every scrape. For each metric it writes the HELP and TYPE lines before the samples.
 */
#include "statuspage/statusmetrics.h"

#include "protocol/buildinfo.h"

#include <QRegularExpression>

namespace {

QByteArray number(double value)
{
    // Twelve significant digits in 'g' form keep a bucket bound short and exact, so 5 ms becomes
    // "0.005" and not a long binary fraction.
    return QByteArray::number(value, 'g', 12);
}

// Writes the two comment lines that Prometheus expects before a metric's samples, in this order:
// HELP with its text, then TYPE.
void header(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

} // namespace

void StatusMetrics::requestAnswered(const QString &code, qint64 milliseconds)
{
    // Exactly three capital ASCII letters. Anything else, such as "abc", "ABCD" or an empty code,
    // is counted under "other".
    static const QRegularExpression requestCode(QStringLiteral("^[A-Z]{3}$"));
    // A code already in the map keeps counting. A new code gets its own series only while fewer
    // than kMaxCodes (32) are known, so the 33rd distinct code goes to otherCodes.
    if (requestCode.match(code).hasMatch() &&
        (answered.contains(code) || answered.size() < kMaxCodes))
        ++answered[code];
    else
        ++otherCodes;
    // The buckets are cumulative, as a Prometheus histogram needs. A 30 ms answer raises the 50,
    // 100, 250, 500, 1000, 2000, 3000 and 5000 buckets but not 5, 10 or 25. A 6000 ms answer
    // raises none and shows only in the +Inf count.
    for (std::size_t i = 0; i < kBucketsMs.size(); ++i) {
        if (milliseconds <= kBucketsMs[i])
            ++bucketCounts[i];
    }
    ++answerCount;
    // A negative time adds nothing to the sum, but it still passes the <= test of every bucket
    // above and raises all of them.
    answerMsSum += qMax<qint64>(0, milliseconds);
}

void StatusMetrics::resultsHandled(bool isStored, bool isJournalled)
{
    if (isStored)
        ++stored;
    if (isJournalled)
        ++journalled;
}

void StatusMetrics::journalResent(int storedNow)
{
    // A negative count is treated as zero, so the stored counter never goes down.
    stored += quint64(qMax(0, storedNow));
}

void StatusMetrics::pageResponded(int httpStatus)
{
    // Each distinct status becomes its own series, for example 200, 401 and 429.
    ++responses[httpStatus];
}

// QMap iterates in key order, so the request codes come out alphabetically and the HTTP statuses
// in ascending order on every scrape.
QByteArray StatusMetrics::text(const BridgeStatus &status, qint64 uptimeSeconds) const
{
    QByteArray out;
    header(out, "hytekbridge_build_info", "gauge", "The bridge's build number.");
    // A constant 1 with the build number as a label, so the build can be joined onto other series.
    out += "hytekbridge_build_info{build=\"" + QByteArray::number(hytek::kBuildNumber) + "\"} 1\n";
    header(out, "hytekbridge_uptime_seconds", "gauge", "How long the bridge has run.");
    out += "hytekbridge_uptime_seconds " + QByteArray::number(uptimeSeconds) + '\n';

    header(out, "hytekbridge_line_up", "gauge",
           "Whether the line to the timing software is open (1) or down (0).");
    out += "hytekbridge_line_up " + QByteArray(status.lineOpen ? "1" : "0") + '\n';
    header(out, "hytekbridge_database_up", "gauge",
           "Whether the meet database is linked (1) or not, or not yet known (0).");
    // Both flags must hold: an unknown database reads 0, the same as one that is not linked.
    out += "hytekbridge_database_up " +
           QByteArray(status.databaseKnown && status.databaseLinked ? "1" : "0") + '\n';
    // The files gauge is written only when file handling is on. When it is off, the series is
    // absent rather than 0.
    if (status.filesOn) {
        header(out, "hytekbridge_files_up", "gauge",
               "Whether the timing software's folders work (1) or not (0).");
        out +=
            "hytekbridge_files_up " + QByteArray(status.filesProblem.isEmpty() ? "1" : "0") + '\n';
    }

    header(out, "hytekbridge_requests_answered_total", "counter",
           "Requests from the timing software answered, by request code.");
    for (auto it = answered.cbegin(); it != answered.cend(); ++it)
        out += "hytekbridge_requests_answered_total{code=\"" + it.key().toLatin1() + "\"} " +
               QByteArray::number(it.value()) + '\n';
    // The "other" series appears only after the first code that did not fit.
    if (otherCodes > 0)
        out += "hytekbridge_requests_answered_total{code=\"other\"} " +
               QByteArray::number(otherCodes) + '\n';
    header(out, "hytekbridge_answer_seconds", "histogram",
           "Time from a request's arrival to its answer.");
    for (std::size_t i = 0; i < kBucketsMs.size(); ++i)
        out += "hytekbridge_answer_seconds_bucket{le=\"" + number(kBucketsMs[i] / 1000.0) + "\"} " +
               QByteArray::number(bucketCounts[i]) + '\n';
    // Every answer is counted in answerCount, so the +Inf bucket equals the _count line below it.
    out +=
        "hytekbridge_answer_seconds_bucket{le=\"+Inf\"} " + QByteArray::number(answerCount) + '\n';
    // Milliseconds are summed as integers and turned into seconds only here, to match the bucket
    // bounds.
    out += "hytekbridge_answer_seconds_sum " + number(answerMsSum / 1000.0) + '\n';
    out += "hytekbridge_answer_seconds_count " + QByteArray::number(answerCount) + '\n';

    header(out, "hytekbridge_results_stored_total", "counter",
           "Results tables stored in full, from the line, the files or a resend.");
    out += "hytekbridge_results_stored_total " + QByteArray::number(stored) + '\n';
    header(out, "hytekbridge_results_journalled_total", "counter",
           "Results tables that could not be stored in full and went to the results journal.");
    out += "hytekbridge_results_journalled_total " + QByteArray::number(journalled) + '\n';
    header(out, "hytekbridge_journal_waiting", "gauge",
           "Entries in the results journal not stored yet.");
    out += "hytekbridge_journal_waiting " + QByteArray::number(status.journalWaiting) + '\n';

    header(out, "hytekbridge_status_page_responses_total", "counter",
           "Responses of the status page, by HTTP status.");
    for (auto it = responses.cbegin(); it != responses.cend(); ++it)
        out += "hytekbridge_status_page_responses_total{status=\"" + QByteArray::number(it.key()) +
               "\"} " + QByteArray::number(it.value()) + '\n';
    return out;
}
