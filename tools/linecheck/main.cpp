// hytek-linecheck: checks the serial line to the bridge before a meet by playing the timing
// software's side of it.

#include "linerunner.h"
#include "linescript.h"
#include "protocol/buildinfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>
#include <QTextStream>

#include <cstdio>

namespace {

// Exit codes: line failures are told apart from a run that never got going.
constexpr int kExitReplyFailed = 1;
constexpr int kExitUsage = 2;

constexpr int kDefaultTimeoutMs = 3000;

int usageError(const QString &message)
{
    std::fprintf(stderr, "hytek-linecheck: %s\n(see hytek-linecheck --help)\n",
                 qPrintable(message));
    return kExitUsage;
}

bool readScript(const QString &fileName, QString *text, QString *error)
{
    QFile file;
    const bool opened = fileName == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(fileName), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
        return false;
    }
    *text = QString::fromUtf8(file.readAll());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hytek-linecheck"));
    QCoreApplication::setApplicationVersion(QString::number(hytek::kBuildNumber));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Checks the serial line to the Hytek bridge by playing FinishLynx: sends\n"
            "requests, prints each reply (control bytes by name, CR as line ends) and\n"
            "checks its code and checksum.\n"
            "Exit code: 0 when every request got a good reply, 1 when a reply was bad or\n"
            "missing, 2 for a usage, script or port error.\n\n") +
        linecheck::scriptSyntaxHelp());
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serial port, opened at 9600 baud 8N1: a device path such as /dev/pts/3 "
                       "or /dev/ttyUSB0, or a name as the system lists it (ttyUSB0, COM3)."),
        QStringLiteral("NAME"));
    parser.addOption(portOption);
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("Wait this long for a reply, from the end of the request and again "
                       "from each chunk of the reply (default %1).")
            .arg(kDefaultTimeoutMs),
        QStringLiteral("MS"));
    parser.addOption(timeoutOption);
    const QCommandLineOption scriptOption(
        QStringLiteral("script"),
        QStringLiteral("Send the requests of this script file, - for standard input."),
        QStringLiteral("FILE"));
    parser.addOption(scriptOption);
    const QCommandLineOption rawOption(QStringLiteral("raw"),
                                       QStringLiteral("Also print every packet in hex."));
    parser.addOption(rawOption);
    const QCommandLineOption quietOption(
        QStringLiteral("quiet"), QStringLiteral("Print only the failed requests and the summary."));
    parser.addOption(quietOption);
    parser.addPositionalArgument(
        QStringLiteral("request"),
        QStringLiteral("One request written as a script line, e.g. WHM or SLM 3,1,2,0,1."),
        QStringLiteral("[CODE [BODY] [!FLAG...]]"));

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("hytek-linecheck %u\n", hytek::kBuildNumber);
        return 0;
    }

    const QString portName = parser.value(portOption);
    if (portName.isEmpty())
        return usageError(QStringLiteral("--port NAME is needed"));

    linecheck::RunOptions options;
    options.raw = parser.isSet(rawOption);
    options.quiet = parser.isSet(quietOption);
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        options.timeoutMs = parser.value(timeoutOption).toInt(&ok);
        if (!ok || options.timeoutMs <= 0)
            return usageError(QStringLiteral("--timeout wants a number of milliseconds"));
    } else {
        options.timeoutMs = kDefaultTimeoutMs;
    }

    QString scriptText;
    QString scriptName;
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(scriptOption) == !positional.isEmpty())
        return usageError(QStringLiteral("give either --script FILE or one request"));
    if (parser.isSet(scriptOption)) {
        scriptName = parser.value(scriptOption);
        QString error;
        if (!readScript(scriptName, &scriptText, &error))
            return usageError(error);
        if (scriptName == QLatin1String("-"))
            scriptName = QStringLiteral("<stdin>");
    } else {
        scriptName = QStringLiteral("<command line>");
        scriptText = positional.join(QLatin1Char(' '));
    }

    const linecheck::Script script = linecheck::parseScript(scriptText);
    if (script.error) {
        std::fprintf(stderr, "hytek-linecheck: %s:%d: %s\n", qPrintable(scriptName),
                     script.error->line, qPrintable(script.error->message));
        return kExitUsage;
    }
    if (script.requests.isEmpty())
        return usageError(QStringLiteral("%1 holds no request").arg(scriptName));

    QSerialPort port;
    port.setPortName(portName);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "hytek-linecheck: cannot open %s: %s\n", qPrintable(portName),
                     qPrintable(port.errorString()));
        return kExitUsage;
    }
    port.setBaudRate(QSerialPort::Baud9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // What waited on the line before this run is no reply to it.
    port.clear(QSerialPort::Input);

    QTextStream out(stdout);
    linecheck::LineRunner runner(port, out, options);
    const linecheck::RunSummary summary = runner.run(script.requests);
    out << linecheck::LineRunner::summaryLine(summary) << QLatin1Char('\n');
    out.flush();
    return summary.failed > 0 ? kExitReplyFailed : 0;
}
