// hytek-linecheck: checks the line to the bridge before a meet, a serial cable or a TCP
// connection, by playing the timing software's side of it.

#include "line/lineaddress.h"
#include "linedevice.h"
#include "linerunner.h"
#include "linescript.h"
#include "protocol/buildinfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Exit codes: line failures are told apart from a run that never got going.
constexpr int kExitReplyFailed = 1;
// Also returned when the line cannot be opened or connected.
constexpr int kExitUsage = 2;

// Equal to the RunOptions default; main sets it explicitly either way.
constexpr int kDefaultTimeoutMs = 3000;

int usageError(const QString &message)
{
    // The message goes to stderr, so stdout holds only reports and the summary.
    std::fprintf(stderr, "hytek-linecheck: %s\n(see hytek-linecheck --help)\n",
                 qPrintable(message));
    return kExitUsage;
}

bool readScript(const QString &fileName, QString *text, QString *error)
{
    QFile file;
    // "-" wraps the already open stdin; otherwise the comma expression sets the name before
    // opening the file.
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

    // parse, rather than process, leaves help, version and errors to this code, so a bad option
    // exits with kExitUsage.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Checks the line to the Hytek bridge (serial or TCP) by playing FinishLynx: sends\n"
            "requests, prints each reply (control bytes by name, CR as line ends) and\n"
            "checks its code and checksum.\n"
            "Exit code: 0 when every request got a good reply, 1 when a reply was bad or\n"
            "missing, 2 for a usage or script error, or a line that cannot be opened or\n"
            "connected.\n\n") +
        linecheck::scriptSyntaxHelp());
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serial port, opened at 9600 baud 8N1: a device path such as /dev/pts/3 "
                       "or /dev/ttyUSB0, or a name as the system lists it (ttyUSB0, COM3)."),
        QStringLiteral("NAME"));
    parser.addOption(portOption);
    const QCommandLineOption connectOption(
        QStringLiteral("connect"),
        QStringLiteral("Connect to the bridge over TCP, for a bridge started with --listen."),
        QStringLiteral("HOST:PORT"));
    parser.addOption(connectOption);
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Listen on this address and port until the bridge connects (for a bridge "
                       "started with --connect), waiting as long as --timeout at most; "
                       "0.0.0.0:PORT listens on every IPv4 network."),
        QStringLiteral("ADDRESS:PORT"));
    parser.addOption(listenOption);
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

    // None, or more than one, of the three line options is a usage error.
    const int lines = int(parser.isSet(portOption)) + int(parser.isSet(connectOption)) +
                      int(parser.isSet(listenOption));
    if (lines != 1)
        return usageError(QStringLiteral("give one of --port NAME, --connect HOST:PORT and "
                                         "--listen ADDRESS:PORT"));
    QString addressError;
    std::optional<HostAndPort> address;
    // address is set only for --connect and --listen, and it is read only in those branches below.
    if (parser.isSet(connectOption)) {
        address = parseConnectAddress(parser.value(connectOption), &addressError);
        if (!address)
            return usageError(QStringLiteral("--connect: ") + addressError);
    }
    if (parser.isSet(listenOption)) {
        address = parseListenAddress(parser.value(listenOption), &addressError);
        if (!address)
            return usageError(QStringLiteral("--listen: ") + addressError);
    }

    linecheck::RunOptions options;
    options.raw = parser.isSet(rawOption);
    options.quiet = parser.isSet(quietOption);
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        // toInt rejects text that is not a whole number and values out of int range; "1.5" and "0"
        // both fail.
        options.timeoutMs = parser.value(timeoutOption).toInt(&ok);
        if (!ok || options.timeoutMs <= 0)
            return usageError(QStringLiteral("--timeout wants a number of milliseconds"));
    } else {
        options.timeoutMs = kDefaultTimeoutMs;
    }

    QString scriptText;
    QString scriptName;
    const QStringList positional = parser.positionalArguments();
    // Both a script and a request, or neither, is refused.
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
        // The words are joined by single blanks into a one-line script, so "SLM 3,1,2,0,1
        // !noreply" parses as it would in a file.
        scriptText = positional.join(QLatin1Char(' '));
    }

    // The script is parsed before the line is opened, so a script error never touches the line.
    const linecheck::Script script = linecheck::parseScript(scriptText);
    if (script.error) {
        std::fprintf(stderr, "hytek-linecheck: %s:%d: %s\n", qPrintable(scriptName),
                     script.error->line, qPrintable(script.error->message));
        return kExitUsage;
    }
    // A script of only comments and empty lines leaves nothing to send.
    if (script.requests.isEmpty())
        return usageError(QStringLiteral("%1 holds no request").arg(scriptName));

    QString lineError;
    std::unique_ptr<QIODevice> line;
    // For TCP the reply timeout also caps the connect or the wait for the bridge.
    if (parser.isSet(portOption))
        line = linecheck::openSerialLine(parser.value(portOption), &lineError);
    else if (parser.isSet(connectOption))
        line = linecheck::connectLine(*address, options.timeoutMs, &lineError);
    else
        line = linecheck::listenLine(*address, options.timeoutMs, &lineError);
    // A line that cannot be had exits with kExitUsage, not kExitReplyFailed.
    if (!line) {
        std::fprintf(stderr, "hytek-linecheck: %s\n", qPrintable(lineError));
        return kExitUsage;
    }

    QTextStream out(stdout);
    linecheck::LineRunner runner(*line, out, options);
    const linecheck::RunSummary summary = runner.run(script.requests);
    out << linecheck::LineRunner::summaryLine(summary) << QLatin1Char('\n');
    out.flush();
    // Only failures set the exit code: a request sent with !noreply passes without counting as
    // answered.
    return summary.failed > 0 ? kExitReplyFailed : 0;
}
