// Fields of the timing software's comma-separated files: quoting one field, splitting one line.

#include "protocol/csvfield.h"

#include <QTest>

#include <initializer_list>

namespace {

// Builds a QStringList from UTF-8 C strings so that the split rows can list their expected fields
// briefly. fromUtf8 keeps text outside ASCII intact.
QStringList fields(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

} // namespace

class TestCsvField : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quote_data();
    void quote();
    void split_data();
    void split();
};

void TestCsvField::quote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    QTest::newRow("plain") << "Dubois"
                           << "Dubois";
    QTest::newRow("empty") << ""
                           << "";
    // Per these rows, only a comma or a double quote makes a field quoted. Blanks, semicolons and
    // letters outside ASCII are left as they are.
    QTest::newRow("blanks and semicolon stay unquoted") << " a; b "
                                                        << " a; b ";
    QTest::newRow("comma") << "Jones, Jr."
                           << "\"Jones, Jr.\"";
    // Each inner quote is doubled and the whole field is wrapped in quotes: The "Flash" becomes
    // "The ""Flash""".
    QTest::newRow("quote doubled") << "The \"Flash\""
                                   << "\"The \"\"Flash\"\"\"";
    QTest::newRow("only a comma") << ","
                                  << "\",\"";
    QTest::newRow("letters outside ASCII untouched")
        << QStringLiteral("Šimić, Ondřej") << QStringLiteral("\"Šimić, Ondřej\"");
}

void TestCsvField::quote()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csvField(text), field);
    // Splitting the quoted field as a one-field line must give the original text back. This
    // includes the empty text, which splits into one empty field.
    QCOMPARE(splitCsvLine(csvField(text)), QStringList{text});
}

void TestCsvField::split_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("plain fields") << "3,1,2,100m" << fields({"3", "1", "2", "100m"});
    // An empty line gives one empty field, not none. In general a line with n commas outside
    // quotes has n + 1 fields, as ",," with three fields shows.
    QTest::newRow("empty line is one empty field") << "" << fields({""});
    QTest::newRow("empty fields kept") << ",a,,b," << fields({"", "a", "", "b", ""});
    QTest::newRow("comma inside quotes")
        << "1,\"Jones, Jr.\",x" << fields({"1", "Jones, Jr.", "x"});
    QTest::newRow("doubled quotes become one")
        << "\"The \"\"Flash\"\"\",2" << fields({"The \"Flash\"", "2"});
    QTest::newRow("quoted empty field") << "a,\"\",b" << fields({"a", "", "b"});
    // A quote that never closes keeps reading to the end of the line, so the commas after it stay
    // text.
    QTest::newRow("quote that never closes takes the rest")
        << "1,\"Jones, Jr.,10.23" << fields({"1", "Jones, Jr.,10.23"});
    // Text after the closing quote is joined to the quoted part up to the next comma: "ab"
    // followed by cd gives abcd.
    QTest::newRow("text after the closing quote kept") << "\"ab\"cd,e" << fields({"abcd", "e"});
    QTest::newRow("quote inside an unquoted field is a character")
        << "O\"Neil,x" << fields({"O\"Neil", "x"});
    // A quote opens quoting only as the first character of a field. After a blank it is an
    // ordinary character, so the comma inside still splits the field.
    QTest::newRow("blank before a quote: not quoted") << " \"a,b\"" << fields({" \"a", "b\""});
    QTest::newRow("blanks kept") << " a , b " << fields({" a ", " b "});
    // A lone quote opens quoting and then the line ends, leaving one empty field.
    QTest::newRow("lone quote") << "\"" << fields({""});
    QTest::newRow("only commas") << ",," << fields({"", "", ""});
}

void TestCsvField::split()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(splitCsvLine(line), fields);
}

QTEST_GUILESS_MAIN(TestCsvField)
#include "tst_csvfield.moc"
