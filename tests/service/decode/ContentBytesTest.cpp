#include "Decode.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// A code's content is never cut: bytes that no character set reads keep their text, with
// U+FFFD where a sequence is bad, and come out exactly as bytes.
class ContentBytesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("qrencode")).isEmpty())
      QSKIP("qrencode is not installed");
    service::ConfigurePictureReading({});
    QVERIFY(dir_.isValid());
  }

  void content_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("a four-byte sequence beyond U+10FFFF in a Wi-Fi code")
        << QByteArray("WIFI:S:MyNet;P:pass\xf4\x90\x80\x80word;;")
        << QStringLiteral("WIFI:S:MyNet;P:pass\uFFFD\uFFFD\uFFFD\uFFFDword;;");
    QTest::newRow("a lone surrogate")
        << QByteArray("ab\xed\xa0\x80") << QStringLiteral("ab\uFFFD\uFFFD\uFFFD");
    QTest::newRow("valid UTF-8 stays as it is")
        << QByteArray("你好，世界") << QStringLiteral("你好，世界");
    QTest::newRow("Latin-1 read whole")
        << QByteArray("caf\xe9 cr\xe8me") << QStringLiteral("café crème");
  }

  void content() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString input = dir_.filePath(QStringLiteral("content"));
    const QString picture = dir_.filePath(QStringLiteral("code.png"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QProcess qrencode;
    qrencode.start(QStringLiteral("qrencode"),
                   {QStringLiteral("-8"), QStringLiteral("-s"), QStringLiteral("6"),
                    QStringLiteral("-r"), input, QStringLiteral("-o"), picture});
    QVERIFY(qrencode.waitForFinished(30000));
    QCOMPARE(qrencode.exitCode(), 0);
    QFile png(picture);
    QVERIFY(png.open(QIODevice::ReadOnly));
    const service::DecodeResult result = service::DecodePicture(png.readAll(), {});
    QCOMPARE(result.codes.size(), std::size_t(1));
    QCOMPARE(result.codes.front().text, text);
    QCOMPARE(result.codes.front().bytes, bytes);
  }

 private:
  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(ContentBytesTest)
#include "ContentBytesTest.moc"
