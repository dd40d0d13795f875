/*
 * Keeps the set of stored result files. load() reads the ledger into lines, contains() and
 * record() look up and add entries, and writeLines appends record()'s pending lines to the file
 * and syncs them. Entries are compared as text in the one form entryLine builds, and readEntry
 * rebuilds each read line through it, so a line written differently but meaning the same still
 * matches. lastProblem is shared by loading and writing, so a repeated failure is logged once
 * until its reason changes.
 */
#include "lynx/lifledger.h"

#include "journal/filesync.h"
#include "lynx/lynxlog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

// Length of a SHA-256 digest; its hex text in a line is 64 characters.
constexpr int kHashBytes = 32;

// "%" and control characters become %HH in upper-case hex: a tab becomes %09 and "%" becomes %25.
// This keeps a newline in a name from splitting an entry. Blanks are left as they are, since
// readEntry finds the size and hash from the last two blanks.
QString escapedName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('%') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Any "%" not followed by two hex digits makes the whole line unreadable rather than guessing. A
// hand-written %41 reads as "A", which entryLine then writes plainly.
std::optional<QString> unescapedName(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%')) {
            out += text.at(i);
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text.at(i + 1)) || !isHexDigit(text.at(i + 2)))
            return std::nullopt;
        out += QChar(text.mid(i + 1, 2).toUShort(nullptr, 16));
        i += 2;
    }
    return out;
}

QString entryLine(const QString &name, qint64 size, const QByteArray &sha256)
{
    return escapedName(name) + QLatin1Char(' ') + QString::number(size) + QLatin1Char(' ') +
           QString::fromLatin1(sha256.toHex());
}

// The same line rebuilt from its parts, so that a hand-edited upper-case hash still matches.
std::optional<QString> readEntry(QStringView line)
{
    // For "a b.lif 1234 <hash>", the last blank precedes the hash and the blank before it precedes
    // the size. Everything earlier is the name, blanks included.
    const qsizetype hashAt = line.lastIndexOf(QLatin1Char(' '));
    if (hashAt <= 0)
        return std::nullopt;
    const qsizetype sizeAt = line.first(hashAt).lastIndexOf(QLatin1Char(' '));
    if (sizeAt < 0)
        return std::nullopt;
    const std::optional<QString> name = unescapedName(line.first(sizeAt));
    bool sizeOk = false;
    const qint64 size = line.sliced(sizeAt + 1, hashAt - sizeAt - 1).toLongLong(&sizeOk);
    const QByteArray hash = QByteArray::fromHex(line.sliced(hashAt + 1).toLatin1());
    // fromHex skips characters that are not hex, so a bad character shrinks the hash below 32
    // bytes. The text length is checked as well.
    if (!name || !sizeOk || size < 0 || hash.size() != kHashBytes ||
        line.size() - hashAt - 1 != 2 * kHashBytes)
        return std::nullopt;
    return entryLine(*name, size, hash);
}

// A line cut short by a kill must not swallow the next entry.
bool endsInsideALine(QFile &file)
{
    // An empty file, or one whose last byte cannot be reached, counts as ending cleanly.
    if (file.size() == 0 || !file.seek(file.size() - 1))
        return false;
    char last = 0;
    // A last byte other than a newline means an earlier write was cut off. writeLines then starts
    // with a newline, so the fragment stays on its own line and load passes over it.
    return file.getChar(&last) && last != '\n';
}

} // namespace

bool LifLedger::load(const QString &path)
{
    // Reloading also drops lines that are recorded but not yet written.
    filePath = path;
    lines.clear();
    pending.clear();
    // Tried again on every poll while it fails: logged when the reason changes, not each time.
    const QString before = lastProblem;
    lastProblem.clear();

    QFile file(path);
    // A missing file is an empty ledger: true, with no problem.
    if (!file.exists())
        return true;
    QByteArray contents;
    if (file.open(QIODevice::ReadOnly))
        contents = file.readAll();
    // A folder in its place opens but reads nothing, with an error.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        lastProblem = QStringLiteral("the ledger %1 cannot be read: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString());
        if (lastProblem != before)
            qCWarning(lcLynx).noquote() << "cannot read the ledger of stored result files" << path
                                        << ":" << file.errorString();
        return false;
    }
    int unreadable = 0;
    // Lines are trimmed, so CR LF ends left by a text editor read too. A line not understood is
    // only counted.
    const QList<QByteArray> rawLines = contents.split('\n');
    for (const QByteArray &raw : rawLines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (const std::optional<QString> entry = readEntry(line))
            lines.insert(*entry);
        else
            ++unreadable;
    }
    if (unreadable > 0) {
        qCWarning(lcLynx).noquote()
            << "ledger" << path << ":" << unreadable << "lines not understood and passed over";
    }
    qCInfo(lcLynx).noquote() << "ledger" << path << "lists" << lines.size()
                             << "stored result files";
    return true;
}

bool LifLedger::contains(const QString &name, qint64 size, const QByteArray &sha256) const
{
    return lines.contains(entryLine(name, size, sha256));
}

bool LifLedger::record(const QString &name, qint64 size, const QByteArray &sha256)
{
    const QString line = entryLine(name, size, sha256);
    lines.insert(line);
    pending.append(line);
    return writeLines(name);
}

bool LifLedger::writePending()
{
    return writeLines(QString());
}

bool LifLedger::writeLines(const QString &recorded)
{
    if (pending.isEmpty())
        return true;
    QFile file(filePath);
    const QString folder = QFileInfo(filePath).absolutePath();
    const bool folderReady = QDir().mkpath(folder);
    // Taken before open(), which creates the file in append mode, so a new file's folder entry
    // gets synced as well.
    const bool isNew = !file.exists();
    QString syncError;
    // Opened and closed for each write, and synced: a line counts once it is on the disk.
    if (folderReady && file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        // Pending ["a 1 …", "b 2 …"] becomes "a 1 …\nb 2 …\n" in one write, preceded by "\n" when
        // the tail is cut off.
        const QByteArray bytes = (endsInsideALine(file) ? QByteArray("\n") : QByteArray()) +
                                 pending.join(QLatin1Char('\n')).toUtf8() + '\n';
        // endsInsideALine moved the position to read the last byte, so seeking back to the end
        // keeps the write after it. Pending lines are dropped only when every step succeeds;
        // otherwise they wait for the next record() or writePending().
        if (file.seek(file.size()) && file.write(bytes) == bytes.size() && file.flush() &&
            syncFileData(file.handle(), &syncError) &&
            (!isNew || syncFolderEntries(folder, &syncError))) {
            pending.clear();
            if (!lastProblem.isEmpty())
                qCInfo(lcLynx).noquote() << "the ledger" << filePath << "can be written again";
            lastProblem.clear();
            return true;
        }
    }
    // A sync failure is named in preference to the file's own error text.
    const QString why = syncError.isEmpty() ? file.errorString() : syncError;
    const QString problem = QStringLiteral("the ledger %1 cannot be written: %2")
                                .arg(QDir::toNativeSeparators(filePath), why);
    // A failed record() always warns, naming its file. A failed retry warns only when the reason
    // changes.
    if (!recorded.isEmpty())
        qCWarning(lcLynx).noquote()
            << "cannot write the ledger of stored result files" << filePath << ":" << why
            << "; a restart would store" << recorded << "again";
    else if (problem != lastProblem)
        qCWarning(lcLynx).noquote()
            << "cannot write the ledger of stored result files" << filePath << ":" << why << ";"
            << pending.size() << "lines wait to be written";
    lastProblem = problem;
    return false;
}

QByteArray LifLedger::sha256(const QByteArray &contents)
{
    return QCryptographicHash::hash(contents, QCryptographicHash::Sha256);
}
