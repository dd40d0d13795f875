#include "database/sqlvalues.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace {

// Type oids of the built-in types the bridge reads (PostgreSQL's pg_type.h); they are fixed for
// every server, so the bridge need not ask for them.
enum : unsigned
{
    kBoolOid = 16,
    kInt8Oid = 20,
    kInt2Oid = 21,
    kInt4Oid = 23,
    kOidOid = 26,
    kFloat4Oid = 700,
    kFloat8Oid = 701,
    kDateOid = 1082,
    kTimestampOid = 1114,
    kTimestampTzOid = 1184,
};

} // namespace

std::optional<QByteArray> parameterText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArray("t") : QByteArray("f");
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        return value.toString().toUtf8();
    }
}

QVariant resultValue(const QByteArray &text, unsigned typeOid)
{
    switch (typeOid) {
    case kBoolOid:
        return text == "t";
    case kInt2Oid:
    case kInt4Oid:
        return text.toInt();
    case kInt8Oid:
        return text.toLongLong();
    case kOidOid:
        return text.toUInt();
    case kFloat4Oid:
    case kFloat8Oid:
        return text.toDouble();
    case kDateOid:
        return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    case kTimestampOid:
    case kTimestampTzOid: {
        // "1996-05-03 00:00:00[+02]": the date is what the bridge reads of it.
        const QString textValue =
            QString::fromLatin1(text).replace(QLatin1Char(' '), QLatin1Char('T'));
        const QDateTime moment = QDateTime::fromString(textValue, Qt::ISODate);
        if (moment.isValid())
            return moment;
        return QDate::fromString(textValue.left(10), Qt::ISODate);
    }
    default:
        return QString::fromUtf8(text);
    }
}
