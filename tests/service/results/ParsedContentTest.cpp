/*
 * Tests that service::ParsedContent turns a code's decoded text and its format into a typed JSON
 * object, or into nothing when the text is not a well-formed case of a known form. parsed_data
 * declares three columns and fills one row per case through row(). parsed fetches each row, runs
 * ParsedContent and compares both sides as compact JSON. inTheCodeJson checks the same reading
 * through service::CodeJson: a code's JSON gains a "parsed" member only when its text reads as one
 * of these forms.
 */
#include "CodeJson.h"
#include "ParsedContent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>

namespace {

// An empty expectation: the text stays plain text.
void row(const char* name, const char* text, const QJsonObject& expected,
         const QString& format = QStringLiteral("QR Code")) {
  // Values are streamed in the order parsed_data declares its columns: text, format, expected. The
  // text is read as UTF-8 so the Chinese literals arrive intact, and the format defaults to QR
  // Code so only the book-code rows need to name one.
  QTest::newRow(name) << QString::fromUtf8(text) << format << expected;
}

}  // namespace

// QTEST_GUILESS_MAIN runs each private slot in turn; a slot named X_data supplies the rows that
// slot X then runs once each.
class ParsedContentTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row: a code's text as phones and generators write it, and the object it reads as.
  void parsed_data() {
    // The column order must match what row() streams, or QFETCH fails on a type mismatch.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QJsonObject>("expected");
    const QString qr = QStringLiteral("QR Code");

    row("url", "https://www.example.com/path?q=1#top",
        QJsonObject{{"type", "url"}, {"url", "https://www.example.com/path?q=1#top"}});
    // An upper-case scheme and host still read as a URL, and the text is kept exactly as written.
    row("url in upper case, as QR alphanumeric mode writes it", "HTTP://EXAMPLE.COM/A1",
        QJsonObject{{"type", "url"}, {"url", "HTTP://EXAMPLE.COM/A1"}});
    // These rows show that a URL needs a host and no spaces.
    row("url without a host stays text", "http:///nohost", {});
    row("url with a space stays text", "https://exa mple.com/", {});
    row("plain words stay text", "hello world", {});

    row("wifi", "WIFI:T:WPA;S:HomeNet;P:s3cret!;;",
        QJsonObject{{"type", "wifi"},
                    {"ssid", "HomeNet"},
                    {"security", "WPA"},
                    {"password", "s3cret!"},
                    {"hidden", false}});
    // A backslash makes the next separator literal: "My\;Net\:5G" reads as "My;Net:5G" and
    // "pa\,ss\\w\;d" as "pa,ss\w;d". H:true sets hidden, which is otherwise false.
    row("wifi fields in any order, hidden, escaped separators",
        "WIFI:S:My\\;Net\\:5G;H:true;P:pa\\,ss\\\\w\\;d;T:WPA2;;",
        QJsonObject{{"type", "wifi"},
                    {"ssid", "My;Net:5G"},
                    {"security", "WPA2"},
                    {"password", "pa,ss\\w;d"},
                    {"hidden", true}});
    // With security nopass and no P field, the object carries no password key at all.
    row("wifi open network has no password", "WIFI:T:nopass;S:Cafe;;",
        QJsonObject{{"type", "wifi"}, {"ssid", "Cafe"}, {"security", "nopass"}, {"hidden", false}});
    // Surrounding double quotes are stripped from values, and the closing ";;" may be absent.
    row("wifi quoted hex-looking ssid, no final separators",
        "WIFI:S:\"0123abcd\";T:WEP;P:\"abcde\"",
        QJsonObject{{"type", "wifi"},
                    {"ssid", "0123abcd"},
                    {"security", "WEP"},
                    {"password", "abcde"},
                    {"hidden", false}});
    row("wifi Chinese network name", "WIFI:T:WPA;S:张家客厅;P:12345678;;",
        QJsonObject{{"type", "wifi"},
                    {"ssid", QStringLiteral("张家客厅")},
                    {"security", "WPA"},
                    {"password", "12345678"},
                    {"hidden", false}});
    // S is required, and one malformed field rejects the whole text rather than being skipped.
    row("wifi without a network stays text", "WIFI:T:WPA;P:secret;;", {});
    row("wifi field without a colon stays text", "WIFI:S:net;garbage;;", {});

    // The CRLF followed by a space is a folded line, so "second li" and "ne" join as "second
    // line". "\n" becomes a newline and "\," a comma. Empty address parts are dropped and the rest
    // joined with ", ". Both TEL values are kept in order.
    row("vcard 3 with folded line and escapes",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;John;;;\r\nFN:John Doe\r\nORG:Example\\, Inc.\r\n"
        "TITLE:Engineer\r\nTEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0199\r\n"
        "EMAIL:john@example.com\r\nADR;TYPE=WORK:;;1 Main St;Springfield;IL;62701;USA\r\n"
        "NOTE:first line\\nsecond li\r\n ne\r\nEND:VCARD",
        QJsonObject{{"type", "contact"},
                    {"name", "John Doe"},
                    {"phones", QJsonArray{"+1 555 0100", "+1 555 0199"}},
                    {"emails", QJsonArray{"john@example.com"}},
                    {"addresses", QJsonArray{"1 Main St, Springfield, IL, 62701, USA"}},
                    {"organization", "Example, Inc."},
                    {"title", "Engineer"},
                    {"note", "first line\nsecond line"}});
    // With no FN line, the name comes from N: the quoted-printable bytes decode as UTF-8 into
    // family 张 and given 三, joined as 张三. Lines here end in a bare \n.
    row("vcard 2.1 quoted-printable Chinese name, name from N",
        "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8=89;;;"
        "\n"
        "TEL;CELL:13800138000\nEND:VCARD",
        QJsonObject{{"type", "contact"},
                    {"name", QStringLiteral("张三")},
                    {"phones", QJsonArray{"13800138000"}}});
    // The tel: prefix of a URI value is removed from the number.
    row("vcard 4 tel uri",
        "BEGIN:VCARD\nVERSION:4.0\nFN:Ann\nTEL;VALUE=uri:tel:+86-10-1234\nEND:VCARD",
        QJsonObject{{"type", "contact"}, {"name", "Ann"}, {"phones", QJsonArray{"+86-10-1234"}}});
    // Without END:VCARD the card is not read.
    row("vcard cut off before its end stays text", "BEGIN:VCARD\nVERSION:3.0\nFN:John Doe\n", {});

    // "Doe,John" reads as "John Doe", given name first, while the Chinese row below keeps 王,小明 in
    // order with no space. "\," in ADR becomes a comma.
    row("mecard",
        "MECARD:N:Doe,John;TEL:+15550100;EMAIL:john@example.com;ADR:1 Main St\\, "
        "Springfield;URL:https://example.com;;",
        QJsonObject{{"type", "contact"},
                    {"name", "John Doe"},
                    {"phones", QJsonArray{"+15550100"}},
                    {"emails", QJsonArray{"john@example.com"}},
                    {"addresses", QJsonArray{"1 Main St, Springfield"}},
                    {"urls", QJsonArray{"https://example.com"}}});
    row("mecard Chinese name", "MECARD:N:王,小明;TEL:13912345678;;",
        QJsonObject{{"type", "contact"},
                    {"name", QStringLiteral("王小明")},
                    {"phones", QJsonArray{"13912345678"}}});
    // A MECARD needs at least one contact field to count.
    row("mecard with nothing of a contact stays text", "MECARD:NOTE:hello;;", {});

    // Query values are percent-decoded: %20 becomes a space and %0A a newline.
    row("mailto with subject and body",
        "mailto:info@example.com?subject=Hello%20there&body=Line%201%0ALine%202",
        QJsonObject{{"type", "email"},
                    {"to", QJsonArray{"info@example.com"}},
                    {"subject", "Hello there"},
                    {"body", "Line 1\nLine 2"}});
    // The scheme matches in any case, comma-separated recipients become an array, and absent
    // subject or body keys are omitted.
    row("mailto several recipients and cc", "MAILTO:a@example.com,b@example.org?cc=c@example.net",
        QJsonObject{{"type", "email"},
                    {"to", QJsonArray{"a@example.com", "b@example.org"}},
                    {"cc", QJsonArray{"c@example.net"}}});
    // Decoding follows the split on "&", so %26 stays inside the subject as "R&D".
    row("mailto encoded ampersand stays in its value", "mailto:a@example.com?subject=R%26D",
        QJsonObject{{"type", "email"}, {"to", QJsonArray{"a@example.com"}}, {"subject", "R&D"}});
    row("matmsg", "MATMSG:TO:sales@example.com;SUB:Order;BODY:Two boxes\\; blue;;",
        QJsonObject{{"type", "email"},
                    {"to", QJsonArray{"sales@example.com"}},
                    {"subject", "Order"},
                    {"body", "Two boxes; blue"}});
    // A bare address with no scheme still reads as an e-mail.
    row("bare e-mail address", "someone@example.com",
        QJsonObject{{"type", "email"}, {"to", QJsonArray{"someone@example.com"}}});
    row("mailto with a broken address stays text", "mailto:not-an-address", {});

    row("tel", "tel:+86-10-8888-6666",
        QJsonObject{{"type", "phone"}, {"number", "+86-10-8888-6666"}});
    // A ";ext=" parameter is dropped from the number.
    row("tel with extension parameter", "TEL:+1-201-555-0123;ext=1234",
        QJsonObject{{"type", "phone"}, {"number", "+1-201-555-0123"}});
    // The number may hold only digits and separators such as "+" and "-".
    row("tel with letters stays text", "tel:call-me-maybe", {});

    // The body's percent-encoded UTF-8 bytes decode to 你好.
    row("sms with body", "sms:+8613800138000?body=%E4%BD%A0%E5%A5%BD",
        QJsonObject{{"type", "sms"},
                    {"numbers", QJsonArray{"+8613800138000"}},
                    {"body", QStringLiteral("你好")}});
    // SMSTO takes the form number:message.
    row("smsto with message", "SMSTO:10086:CXLL",
        QJsonObject{{"type", "sms"}, {"numbers", QJsonArray{"10086"}}, {"body", "CXLL"}});
    row("sms several numbers", "sms:10086,10010",
        QJsonObject{{"type", "sms"}, {"numbers", QJsonArray{"10086", "10010"}}});
    row("sms without a number stays text", "sms:?body=hi", {});

    // Coordinates are JSON numbers, not strings.
    row("geo", "geo:39.9042,116.4074",
        QJsonObject{{"type", "geo"}, {"latitude", 39.9042}, {"longitude", 116.4074}});
    // The third coordinate is altitude, ";u=35" is left out, and the query's "+" decodes as a
    // space.
    row("geo with altitude, uncertainty and query", "geo:-33.8688,151.2093,58;u=35?q=Opera+House",
        QJsonObject{{"type", "geo"},
                    {"latitude", -33.8688},
                    {"longitude", 151.2093},
                    {"altitude", 58},
                    {"query", "Opera House"}});
    // A latitude outside -90 to 90 is rejected.
    row("geo latitude out of range stays text", "geo:91.0,10.0", {});
    row("geo without longitude stays text", "geo:39.9", {});

    // The basic-format times become extended ISO, TZID becomes timeZone, and local times carry no
    // suffix.
    row("event in a calendar, with time zone",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:项目评审\r\n"
        "DTSTART;TZID=Asia/Shanghai:20240315T093000\r\nDTEND;TZID=Asia/Shanghai:20240315T110000\r\n"
        "LOCATION:3楼会议室\\, A座\r\nDESCRIPTION:带上电脑\r\nEND:VEVENT\r\nEND:VCALENDAR",
        QJsonObject{{"type", "event"},
                    {"summary", QStringLiteral("项目评审")},
                    {"start", "2024-03-15T09:30:00"},
                    {"end", "2024-03-15T11:00:00"},
                    {"timeZone", "Asia/Shanghai"},
                    {"location", QStringLiteral("3楼会议室, A座")},
                    {"description", QStringLiteral("带上电脑")}});
    // A trailing Z is kept, and a VALUE=DATE end gives a date only.
    row("event alone, UTC and all-day end",
        "BEGIN:VEVENT\nSUMMARY:Launch\nDTSTART:20240601T013000Z\nDTEND;VALUE=DATE:20240602\nEND:"
        "VEVENT",
        QJsonObject{{"type", "event"},
                    {"summary", "Launch"},
                    {"start", "2024-06-01T01:30:00Z"},
                    {"end", "2024-06-02"}});
    // 30 February is no real date, so the whole event is rejected.
    row("event with an impossible date stays text",
        "BEGIN:VEVENT\nSUMMARY:x\nDTSTART:20240230T100000\nEND:VEVENT", {});
    row("event without a start stays text", "BEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT", {});

    const QString ean = QStringLiteral("EAN-13");
    // The ten-digit form drops 978 and recomputes the check digit. Weighting 711112806 by 10 down
    // to 2 sums to 154, which is 0 mod 11, so the check digit is 0: 7111128060.
    row("isbn 978 with its ten-digit form", "9787111128069",
        QJsonObject{{"type", "isbn"}, {"isbn", "9787111128069"}, {"isbn10", "7111128060"}}, ean);
    row("isbn 979 has no ten-digit form", "9791032305690",
        QJsonObject{{"type", "isbn"}, {"isbn", "9791032305690"}}, ean);
    // The EAN check digit of this code is 9, as in the first row, so 8 fails.
    row("isbn with a wrong check digit stays text", "9787111128068", {}, ean);
    row("ean-13 of a product is no isbn", "6901234567892", {}, ean);
    // Book codes are recognised only in EAN-13, never in a QR code.
    row("isbn digits in a QR code are no book code", "9787111128069", {}, qr);

    // Comma-separated fields are version, kind, code, number, amount, a YYYYMMDD date and a check
    // code. A known kind adds kindName, and the amount stays a string.
    row("vat ordinary invoice",
        "01,04,044031900111,24417018,4.86,20190813,73143016383318726617,A8B5,",
        QJsonObject{{"type", "vatInvoice"},
                    {"kind", "04"},
                    {"kindName", QStringLiteral("增值税普通发票")},
                    {"code", "044031900111"},
                    {"number", "24417018"},
                    {"amount", "4.86"},
                    {"date", "2019-08-13"},
                    {"checkCode", "73143016383318726617"}});
    // A ten-digit code is accepted as well as a twelve-digit one, and an empty check code leaves
    // that key out.
    row("vat special invoice, ten-digit code, no check code",
        "01,01,3200194130,01234567,12500.00,20200102,,",
        QJsonObject{{"type", "vatInvoice"},
                    {"kind", "01"},
                    {"kindName", QStringLiteral("增值税专用发票")},
                    {"code", "3200194130"},
                    {"number", "01234567"},
                    {"amount", "12500.00"},
                    {"date", "2020-01-02"}});
    row("vat electronic ordinary invoice",
        "01,10,011001900411,31563402,283.02,20210615,12345678901234567890,1F2E",
        QJsonObject{{"type", "vatInvoice"},
                    {"kind", "10"},
                    {"kindName", QStringLiteral("增值税电子普通发票")},
                    {"code", "011001900411"},
                    {"number", "31563402"},
                    {"amount", "283.02"},
                    {"date", "2021-06-15"},
                    {"checkCode", "12345678901234567890"}});
    // An empty code is allowed here with a twenty-digit number; the row with an empty code and an
    // eight-digit number stays text.
    row("vat all-electronic invoice, empty code",
        "01,32,,24442000000012345678,1000.00,20240105,,B7A3",
        QJsonObject{{"type", "vatInvoice"},
                    {"kind", "32"},
                    {"kindName", QStringLiteral("电子发票（普通发票）")},
                    {"number", "24442000000012345678"},
                    {"amount", "1000.00"},
                    {"date", "2024-01-05"}});
    // An unknown kind keeps its number but gets no kindName, and a negative amount is allowed.
    row("vat red invoice, negative amount, unknown kind",
        "01,99,044031900111,24417019,-4.86,20190814,,",
        QJsonObject{{"type", "vatInvoice"},
                    {"kind", "99"},
                    {"code", "044031900111"},
                    {"number", "24417019"},
                    {"amount", "-4.86"},
                    {"date", "2019-08-14"}});
    // Month 13 fails date validation.
    row("vat with an impossible date stays text", "01,04,044031900111,24417018,4.86,20191332,,",
        {});
    row("vat with a short number stays text", "01,04,044031900111,2441701,4.86,20190813,,", {});
    // These rows stay text for a seven-digit number or for fewer than six fields.
    row("vat with too few fields stays text", "01,04,044031900111,24417018,4.86", {});
    row("vat with an empty code but a short number stays text", "01,32,,24417018,4.86,20190813,,",
        {});
    row("csv-like numbers stay text", "1,2,3,4,5,6", {});
  }

  // Each row runs once: ParsedContent's result tests false when nothing was read.
  void parsed() {
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QJsonObject, expected);
    // The expected objects show no format-dependent keys; the format only decides whether forms
    // such as ISBN are tried.
    const auto parsed = service::ParsedContent(text, format);
    // As JSON text, so that a difference shows.
    QCOMPARE(
        parsed ? QJsonDocument(*parsed).toJson(QJsonDocument::Compact) : QByteArray(),
        expected.isEmpty() ? QByteArray() : QJsonDocument(expected).toJson(QJsonDocument::Compact));
  }

  // A code's JSON carries the object beside the code it reads; a code of no known form has
  // none.
  void inTheCodeJson() {
    // Holds the decoded CodeJson output for each of the two texts, in loop order.
    QList<QJsonObject> objects;
    for (const char* text : {"WIFI:S:Net;T:WPA;P:pw;;", "A-1"}) {
      service::Code code;
      // The WIFI text gets the QR Code format, and "A-1" gets Code 128.
      code.format = QLatin1StringView(text).startsWith(QLatin1StringView("WIFI"))
                        ? QStringLiteral("QR Code")
                        : QStringLiteral("Code 128");
      code.text = QString::fromLatin1(text);
      code.bytes = text;
      // CodeJson returns a std::string of JSON for the code and its file name, which is parsed
      // back into an object.
      objects << QJsonDocument::fromJson(
                     QByteArray::fromStdString(service::CodeJson(code, QStringLiteral("a.png"))))
                     .object();
    }
    const QJsonObject wifi = objects[0].value(QStringLiteral("parsed")).toObject();
    QCOMPARE(wifi.value(QStringLiteral("type")).toString(), QStringLiteral("wifi"));
    QCOMPARE(wifi.value(QStringLiteral("password")).toString(), QStringLiteral("pw"));
    // "A-1" reads as no known form, so its JSON has no parsed key at all.
    QVERIFY(!objects[1].contains(QStringLiteral("parsed")));
  }
};

// Provides main without a GUI application; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(ParsedContentTest)
#include "ParsedContentTest.moc"
