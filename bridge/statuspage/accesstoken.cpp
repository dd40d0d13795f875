#include "statuspage/accesstoken.h"

#include <QCryptographicHash>

QByteArray bearerToken(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    static const QByteArray scheme("bearer ");
    for (const auto &[name, value] : headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray trimmed = value.trimmed();
        if (trimmed.size() > scheme.size() &&
            trimmed.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0)
            return trimmed.mid(scheme.size()).trimmed();
    }
    return {};
}

bool tokenMatches(const QByteArray &given, const QByteArray &expected)
{
    if (expected.isEmpty())
        return false;
    // Both are hashed first, so the comparison runs over the same number of bytes whatever the
    // lengths, and a wrong length tells nothing either.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
