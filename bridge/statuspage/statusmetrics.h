#pragma once

#include "core/bridgestatus.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>

// The figures a monitoring system scrapes from /metrics, counted from what the core tells: the
// requests answered by request code with their answer times, results stored and journalled, and
// the status page's own responses. Gauges (line, database, journal) come from the status.
class StatusMetrics
{
public:
    void requestAnswered(const QString &code, qint64 milliseconds);
    void resultsHandled(bool stored, bool journalled);
    void journalResent(int stored);
    void pageResponded(int httpStatus);

    // Prometheus' text format (version 0.0.4).
    QByteArray text(const BridgeStatus &status, qint64 uptimeSeconds) const;

    // Request codes are counted each under its own label up to this many; any further code
    // (a peer that sends nonsense codes) is counted under "other", so the series stay few.
    static constexpr int kMaxCodes = 32;
    // The answer time histogram's upper bounds, in milliseconds; the request time-out is 3 s.
    static constexpr std::array<int, 11> kBucketsMs{5,   10,   25,   50,   100, 250,
                                                    500, 1000, 2000, 3000, 5000};

private:
    QMap<QString, quint64> answered; // by request code
    quint64 otherCodes = 0;
    std::array<quint64, kBucketsMs.size()> bucketCounts{};
    quint64 answerCount = 0;
    qint64 answerMsSum = 0;
    quint64 stored = 0;
    quint64 journalled = 0;
    QMap<int, quint64> responses; // the status page's, by HTTP status
};
