#pragma once

// What the fuzz targets share: a check that stops the run with a message, so that libFuzzer keeps
// the input that broke a property just as it keeps one that crashed.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#ifdef QT_CORE_LIB
#include <QLoggingCategory>
#include <QtGlobal>

// The bridge's own logging stays on at every level, whatever a logging configuration on this
// machine says, so that the log statements run with the fuzzed text too; only the output is
// dropped, because millions of runs would bury libFuzzer's own report.
inline void dropQtMessages()
{
    QLoggingCategory::setFilterRules(QStringLiteral("hytekbridge.*=true"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}
#endif
