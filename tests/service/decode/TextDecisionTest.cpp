#include "content/TextDecision.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

using service::decode::DecideText;

// Real texts as generators write them without an ECI, each read by the engine as it reads
// such bytes: the decision keeps what the engine read right and mends what it read wrong.
class TextDecisionTest : public QObject {
  Q_OBJECT

 private slots:
  void decide_data() {
    QTest::addColumn<QString>("text");        // what the code holds
    QTest::addColumn<QByteArray>("written");  // the character set its maker wrote it in
    QTest::addColumn<QByteArray>("readAs");   // the character set the engine took
    QTest::addColumn<bool>("named");          // an ECI or the mode names it

    const auto row = [](const char* name, const char16_t* text, const char* written,
                        const char* readAs, bool named = false) {
      QTest::newRow(name) << QString::fromUtf16(text) << QByteArray(written) << QByteArray(readAs)
                          << named;
    };
    // Chinese without an ECI, which ZXing takes for Latin-1 or Shift_JIS.
    row("GBK sentence read as Latin-1", u"条形码和二维码，中文内容测试", "GBK", "ISO-8859-1");
    row("GBK URL with a Chinese path", u"http://www.example.cn/商品/详情?id=8848", "GBK",
        "ISO-8859-1");
    row("GBK product label", u"康师傅 红烧牛肉面 净含量：110克", "GBK", "ISO-8859-1");
    row("GBK WeChat text", u"微信号：zhang_san88 欢迎添加好友，备注来意", "GBK", "ISO-8859-1");
    row("GB18030 short text read as Shift_JIS", u"中文", "GB18030", "Shift_JIS");
    row("GB18030 follow text read as Latin-1", u"扫码关注公众号", "GB18030", "ISO-8859-1");
    row("GBK greeting read as Shift_JIS", u"欢迎光临", "GBK", "Shift_JIS");
    // Japanese that ZXing reads right.
    row("half-width katakana with voicing marks", u"ﾃﾞｻﾞｲﾝQR\r\nhttp://d-qr.net/ex/", "Shift_JIS",
        "Shift_JIS");
    row("half-width katakana, long vowel", u"ﾒﾆｭｰ", "Shift_JIS", "Shift_JIS");
    row("half-width katakana beside kanji", u"ｲﾗｽﾄ入りｶﾗｰQRｺｰﾄﾞ", "Shift_JIS", "Shift_JIS");
    row("full-width katakana", u"Google モバイル", "Shift_JIS", "Shift_JIS");
    row("kana and kanji", u"こんにちは、東京都渋谷区", "Shift_JIS", "Shift_JIS");
    // Latin-1 that ZXing reads right.
    row("Latin-1 word", u"Histórico", "ISO-8859-1", "ISO-8859-1");
    row("Latin-1 accents in pairs", u"óóóó1234óóabózz", "ISO-8859-1", "ISO-8859-1");
    row("Latin-1 sentence", u"Crème brûlée à la française", "ISO-8859-1", "ISO-8859-1");
    row("Latin-1 capitals", u"AÇÃO GRÁTIS", "ISO-8859-1", "ISO-8859-1");
    row("Latin-1 umlauts", u"Größe 42, Müller", "ISO-8859-1", "ISO-8859-1");
    // UTF-8, which ZXing 1.4 may take for Latin-1.
    row("UTF-8 Chinese", u"二维码 UTF-8 中文", "UTF-8", "UTF-8");
    row("UTF-8 read as Latin-1", u"Größe 42", "UTF-8", "ISO-8859-1");
    // A named character set stands, whatever the bytes look like.
    row("named Shift_JIS over GB-looking bytes", u"ﾒﾆｭｰ", "Shift_JIS", "Shift_JIS", true);
  }

  void decide() {
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, readAs);
    QFETCH(bool, named);
    QStringEncoder encoder(written.constData());
    const QByteArray bytes = encoder.encode(text);
    QVERIFY(!encoder.hasError());
    QStringDecoder decoder(readAs.constData());
    const QString engineText = decoder.decode(bytes);
    QVERIFY2(!decoder.hasError(), "the engine would not take this character set");
    QCOMPARE(DecideText(bytes, engineText, named), text);
  }

  // Bytes from an engine that gives no reading of its own read as ZXing would read them.
  void guessed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("UTF-8") << QStringLiteral("二维码") << QByteArray("UTF-8");
    QTest::newRow("Shift_JIS") << QStringLiteral("ﾃﾞｻﾞｲﾝQR") << QByteArray("Shift_JIS");
    QTest::newRow("Latin-1") << QStringLiteral("Histórico") << QByteArray("ISO-8859-1");
    QTest::newRow("GBK") << QStringLiteral("条形码和二维码") << QByteArray("GBK");
  }

  void guessed() {
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    const QByteArray bytes = QStringEncoder(written.constData()).encode(text);
    QCOMPARE(DecideText(bytes, service::decode::GuessedText(bytes), false), text);
  }
};

QTEST_GUILESS_MAIN(TextDecisionTest)
#include "TextDecisionTest.moc"
