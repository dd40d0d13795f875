#include "statuspage/reasontext.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kEllipsis = 0x2026;

bool invisibleOrControl(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidi embeddings, overrides and isolates, zero widths
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return false;
    }
}

} // namespace

QString withheldText()
{
    return QStringLiteral("(not shown: the text held a password or the token)");
}

QString shownText(const QString &text, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (secret.size() >= 4 && text.contains(secret))
            return withheldText();
    }
    QString line;
    line.reserve(qMin<qsizetype>(text.size(), kLongestShownText + 1));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            break;
        if (line.size() >= kLongestShownText) {
            line += QChar(kEllipsis);
            return line;
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            const QChar::Category category = QChar::category(code);
            if (category == QChar::Other_Format || category == QChar::Other_NotAssigned ||
                category == QChar::Other_PrivateUse) {
                line += QChar(kReplacement);
            } else {
                line += c;
                line += text.at(i + 1);
            }
            ++i;
            continue;
        }
        line += c.isSurrogate() || invisibleOrControl(c) ? QChar(kReplacement) : c;
    }
    return line;
}

QString shownReason(const QString &reason, const QStringList &secrets)
{
    // The secrets are looked for in the whole text first: cutting out a quoted part must not
    // be what keeps one from being found.
    for (const QString &secret : secrets) {
        if (secret.size() >= 4 && reason.contains(secret))
            return withheldText();
    }
    QString text;
    qsizetype i = 0;
    const qsizetype lineEnd = [&] {
        for (qsizetype k = 0; k < reason.size(); ++k) {
            if (reason.at(k) == QLatin1Char('\n') || reason.at(k) == QLatin1Char('\r'))
                return k;
        }
        return reason.size();
    }();
    while (i < lineEnd) {
        const QChar c = reason.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype close = reason.indexOf(c, i + 1);
            // An apostrophe in a word ("bridge's") opens nothing: a quote opens after a blank,
            // a colon or a bracket, or at the start.
            const bool opens =
                i == 0 || reason.at(i - 1).isSpace() || reason.at(i - 1) == QLatin1Char('(') ||
                reason.at(i - 1) == QLatin1Char(':') || reason.at(i - 1) == QLatin1Char('=');
            if (opens) {
                text += c;
                text += QChar(kEllipsis);
                text += c;
                // An unclosed quote runs to the end of the line.
                i = close < 0 || close >= lineEnd ? lineEnd : close + 1;
                continue;
            }
        }
        text += c;
        ++i;
    }
    return shownText(text, {});
}
