#include "content/ContentRules.h"

#include <QTest>

// Each format's content written as its users write it, whichever engine read the symbol.
class ContentRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void textByFormat_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("read");
    QTest::addColumn<bool>("gs1");
    QTest::addColumn<QString>("format2");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hri");
    QTest::addColumn<QString>("identifier");
    const QString none;
    QTest::newRow("EAN-13 starting with 0 is UPC-A, 12 digits")
        << "EAN-13"
        << "0012345678905" << false << "UPC-A"
        << "012345678905" << none << "]E0";
    QTest::newRow("EAN-13 of a book stays") << "EAN-13"
                                            << "9780804816632" << false << "EAN-13"
                                            << "9780804816632" << none << "]E0";
    QTest::newRow("UPC-E keeps its 8 digits") << "UPC-E"
                                              << "01234565" << false << "UPC-E"
                                              << "01234565" << none << "]E0";
    QTest::newRow("add-on right after the main digits") << "EAN-13"
                                                        << "9771234567003 05" << false << "EAN-13"
                                                        << "977123456700305" << none << "]E0";
    QTest::newRow("Codabar keeps its start and stop letters")
        << "Codabar"
        << "A1234567890A" << false << "Codabar"
        << "A1234567890A" << none << "]F0";
    QTest::newRow("full-ASCII Code 39") << "Code 39"
                                        << "12+A+B" << false << "Code 39"
                                        << "12ab" << none << "]A4";
    QTest::newRow("Code 39 with a shift that pairs with nothing stays plain")
        << "Code 39"
        << "A+1-1234" << false << "Code 39"
        << "A+1-1234" << none << "]A0";
    QTest::newRow("Code 39 of an Italian pharmacode") << "Code 39"
                                                      << "3PRM8N" << false << "Code 39"
                                                      << "A123456788" << none << "]A0";
    QTest::newRow("Code 39 of six characters whose check digit fails stays plain")
        << "Code 39"
        << "3PRM8P" << false << "Code 39"
        << "3PRM8P" << none << "]A0";
    QTest::newRow("DataBar: 01 and the GTIN") << "DataBar"
                                              << "02001234567893" << false << "DataBar"
                                              << "0102001234567893"
                                              << "(01)02001234567893"
                                              << "]e0";
    QTest::newRow("DataBar Expanded in parentheses: GS after variable-length values")
        << "DataBar Expanded"
        << "(01)98898765432106(3103)001750(10)12A(422)123(21)123456" << false << "DataBar Expanded"
        << QStringLiteral("0198898765432106310300175010") + "12A\x1d" + "422123\x1d" + "21123456"
        << "(01)98898765432106(3103)001750(10)12A(422)123(21)123456"
        << "]e0";
    QTest::newRow("GS1-128 elements as ZBar gives them")
        << "Code 128" << QStringLiteral("\x1d") + "0109521234543213" + "17250101" + "10AB" << true
        << "Code 128"
        << "01095212345432131725010110AB"
        << "(01)09521234543213(17)250101(10)AB"
        << "]C1";
    QTest::newRow("plain Code 128 untouched") << "Code 128"
                                              << "(01)x" << false << "Code 128"
                                              << "(01)x" << none << "]C0";
  }

  void textByFormat() {
    QFETCH(QString, format);
    QFETCH(QString, read);
    QFETCH(bool, gs1);
    service::Code code;
    code.format = format;
    code.text = read;
    code.bytes = read.toLatin1();
    service::decode::ApplyContentRules(code, gs1);
    QTEST(code.format, "format2");
    QTEST(code.text, "text");
    QTEST(code.hri, "hri");
    QTEST(code.symbologyIdentifier, "identifier");
    QCOMPARE(code.bytes, code.text.toLatin1());
  }

  void hriAndElementsAreInverse_data() {
    QTest::addColumn<QString>("elements");
    QTest::addColumn<QString>("hri");
    QTest::newRow("fixed lengths only") << "0109521234543213"
                                           "17250101"
                                           "11001011"
                                        << "(01)09521234543213(17)250101(11)001011";
    QTest::newRow("variable value last, no separator") << "0109521234543213"
                                                          "10ABC123"
                                                       << "(01)09521234543213(10)ABC123";
    QTest::newRow("four-digit AI") << "3103001750"
                                   << "(3103)001750";
  }

  void hriAndElementsAreInverse() {
    QFETCH(QString, elements);
    QFETCH(QString, hri);
    QCOMPARE(service::decode::HriFromElementString(elements).value_or(QString()), hri);
    QCOMPARE(service::decode::ElementStringFromHri(hri).value_or(QString()), elements);
  }

  void malformedGs1_data() {
    QTest::addColumn<QString>("elements");
    QTest::newRow("unassigned AI") << "0512";
    QTest::newRow("fixed value cut short") << "01095212345";
    QTest::newRow("not digits") << "AB12";
  }

  void malformedGs1() {
    QFETCH(QString, elements);
    QVERIFY(!service::decode::HriFromElementString(elements).has_value());
  }

  void firstEci_data() {
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<int>("eci");
    QTest::newRow("UTF-8") << QByteArray("]Q2\\000026abc") << 26;
    QTest::newRow("a backslash of the content") << QByteArray("]Q2a\\\\b\\000003c") << 3;
    QTest::newRow("none") << QByteArray("]Q1abc") << -1;
  }

  void firstEci() {
    QFETCH(QByteArray, protocol);
    QTEST(service::decode::FirstEci(protocol), "eci");
  }
};

QTEST_GUILESS_MAIN(ContentRulesTest)
#include "ContentRulesTest.moc"
