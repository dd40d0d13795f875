#include "app/settingsfile.h"

#include "line/lineaddress.h"

#include <QSettings>

QStringList applySettingsFile(QSettings &settings, BridgeOptions &options)
{
    QStringList problems;
    const auto text = [&settings](const char *key) {
        return settings.value(QLatin1String(key)).toString().trimmed();
    };

    if (!options.codeSet) {
        const QString name = text("line/code_set");
        if (!name.isEmpty()) {
            options.codeSet = codeSetFromName(name);
            if (!options.codeSet || !isCodeSetAvailable(*options.codeSet)) {
                options.codeSet.reset();
                problems << QStringLiteral("[line] code_set '%1' is not one of latin1, "
                                           "windows-1252, windows-1250 that this build has")
                                .arg(name);
            }
        }
    }
    if (options.lynxInput.isEmpty())
        options.lynxInput = text("files/input");
    if (options.lynxOutput.isEmpty())
        options.lynxOutput = text("files/output");
    if (!options.lynxCodeSet) {
        const QString name = text("files/code_set");
        if (!name.isEmpty()) {
            options.lynxCodeSet = lynxCodeSetFromName(name);
            if (!options.lynxCodeSet)
                problems << QStringLiteral("[files] code_set '%1' is neither single nor unicode")
                                .arg(name);
        }
    }
    if (!options.statusListen) {
        const QString listen = text("status/listen");
        if (!listen.isEmpty()) {
            QString why;
            options.statusListen = parseListenAddress(listen, &why);
            if (!options.statusListen)
                problems << QStringLiteral("[status] listen: ") + why;
        }
    }
    // Only the settings file holds the token: a command line is visible to every user of the
    // machine.
    options.statusToken = text("status/token");
    // A list may come as several values (QSettings reads "a, b" as two) or as one text.
    const QStringList hosts = settings.value(QStringLiteral("status/hosts")).toStringList();
    for (const QString &value : hosts) {
        for (const QString &name : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!name.trimmed().isEmpty())
                options.statusHosts << name.trimmed();
        }
    }
    return problems;
}
