/*
 * Tests InterpretReply, which turns a reply text into a ReplyOutcome of memo lines and an optional
 * status text. A data table pairs each reply with the outcome expected from it. It covers how the
 * status is read, how strings and non-string members are shown, how a listed results array is
 * used, how blanks around the reply are trimmed, and which texts are rejected as JSON. Further
 * tests feed very deep nesting, very long replies and broken UTF-8 or lone surrogates. A
 * default-constructed ReplyOutcome stands for a reply that was not understood.
 */
#include "InterpretReply.h"

#include <QTest>

using recognition::InterpretReply;
using recognition::ReplyOutcome;

namespace {

// The memo lines every expected outcome of a status 500 reply carries, whatever that reply's txt
// or message holds. The rows compare against this exact list.
const QStringList kHelpLines{
    QStringLiteral("1.请确认的你二维码是否正确，图片是否存在二维码。"),
    QStringLiteral("2.图片中是否有多个二维码，请自己拆分后解码。"),
    QStringLiteral("3.二维码包含内容过多，内容复杂，导致解码失败。"),
};

// The outcome of a 200 reply that has a txt but no message: lines, and no status at all.
ReplyOutcome Lines(QStringList lines) {
  return {std::move(lines), std::nullopt};
}
ReplyOutcome LinesAndStatus(QStringList lines, QString status) {
  return {std::move(lines), std::move(status)};
}

// txt and message are pasted in as raw JSON, so callers pass the quotes themselves. For example,
// Reply200(R"("t")", R"("m")") gives {"status":200,"txt":"t","message":"m"}, while
// Reply200("true", "null") gives members that are not strings. The two-argument arg fills %1 and
// %2 in one pass, so a % inside txt is not expanded again.
QString Reply200(const QString& txt, const QString& message) {
  return QStringLiteral(R"({"status":200,"txt":%1,"message":%2})").arg(txt, message);
}

}  // namespace

// Needed so that ReplyOutcome can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(ReplyOutcome)

class InterpretReplyTest : public QObject {
  Q_OBJECT

 private slots:
  void interpretsReplies_data();
  void interpretsReplies();
  void survivesDeepNesting();
  void handlesLongReplies();
  void replacesBrokenText();
};

// The rows run in groups: the status, string decoding, txt that is not a string, listed results,
// blanks around the text, and invalid JSON. Every rejected reply expects `nothing`.
void InterpretReplyTest::interpretsReplies_data() {
  QTest::addColumn<QString>("reply");
  QTest::addColumn<ReplyOutcome>("expected");
  const ReplyOutcome nothing;

  QTest::newRow("decoded, lines marked by <br />")
      << Reply200(R"("hello<br />world")", R"("ok")") << LinesAndStatus({"hello", "world"}, "ok");
  QTest::newRow("not decoded: the help lines and the service's message")
      << R"({"status":500,"txt":"","message":"图片过大：20000 × 20000 像素，超过 50 百万像素的上限","results":[]})"
      << LinesAndStatus(kHelpLines, "图片过大：20000 × 20000 像素，超过 50 百万像素的上限");
  // A message that is missing or only blanks gives the fixed status. " " counts as empty, so the
  // message is trimmed before it is checked.
  QTest::newRow("not decoded, no message: a fixed status")
      << R"({"status":500,"txt":"x"})" << LinesAndStatus(kHelpLines, "识别失败");
  QTest::newRow("not decoded, empty message: a fixed status")
      << R"({"status":500,"message":" "})" << LinesAndStatus(kHelpLines, "识别失败");
  QTest::newRow("not decoded, message cleaned as for 200")
      << R"({"status":500,"message":"a \"b\"<br />c"})" << LinesAndStatus(kHelpLines, R"(a "b" c)");
  // Only a JSON integer written as 200 or 500 counts. "200", 200.0 and 2e2 are all rejected
  // although they equal 200 as numbers, so the check goes by how the number is written.
  QTest::newRow("status as a string") << R"({"status":"200","txt":"x","message":"m"})" << nothing;
  QTest::newRow("status 200.0") << R"({"status":200.0,"txt":"x","message":"m"})" << nothing;
  QTest::newRow("status 2e2") << R"({"status":2e2,"txt":"x","message":"m"})" << nothing;
  QTest::newRow("status 500 as a string") << R"({"status":"500"})" << nothing;
  QTest::newRow("other status") << R"({"status":404,"txt":"x","message":"m"})" << nothing;
  QTest::newRow("no status") << R"({"txt":"x","message":"m"})" << nothing;
  QTest::newRow("names are case-sensitive") << R"({"Status":500})" << nothing;
  QTest::newRow("nested status does not count") << R"({"a":{"status":500}})" << nothing;
  // For duplicate names the first one wins. This holds for status as it does for txt and message
  // below.
  QTest::newRow("first status decides (500)")
      << R"({"status":500,"status":200,"txt":"x"})" << LinesAndStatus(kHelpLines, "识别失败");
  QTest::newRow("first status decides (200)")
      << R"({"status":200,"status":500,"txt":"x","message":"m"})" << LinesAndStatus({"x"}, "m");
  QTest::newRow("first txt and message win")
      << R"({"status":200,"txt":"a","message":"m","txt":"b","message":"n"})"
      << LinesAndStatus({"a"}, "m");
  QTest::newRow("members in any order")
      << R"({"message":"m","txt":"t","status":200})" << LinesAndStatus({"t"}, "m");

  QTest::newRow("quotes in a string stay quotes")
      << Reply200(R"("say \"hi\"")", R"("a \"b\"")") << LinesAndStatus({R"(say "hi")"}, R"(a "b")");
  QTest::newRow("escapes are decoded")
      << Reply200(R"("\u4e8c\\\/\ud83d\ude00")", R"("\u00e9")")
      << LinesAndStatus({QStringLiteral("二\\/😀")}, QStringLiteral("é"));
  // An escaped NUL stays inside the line as QChar(0); it does not end the text.
  QTest::newRow("escaped NUL kept") << Reply200(R"("a\u0000b")", R"("m")")
                                    << LinesAndStatus({QStringLiteral("a") + QChar(0) + "b"}, "m");
  // Only the exact lowercase "<br />" with its space splits a line.
  QTest::newRow("<br /> in capitals is not a mark")
      << Reply200(R"("a<BR />b<br/>c")", R"("m")") << LinesAndStatus({"a<BR />b<br/>c"}, "m");
  // Empty pieces are kept: marks before, after and between give "", "a", "", "" from three marks.
  QTest::newRow("marks at the ends and side by side")
      << Reply200(R"("<br />a<br /><br />")", R"("m")") << LinesAndStatus({"", "a", "", ""}, "m");
  // In the message each mark becomes one space, the last one included, which leaves "one two ".
  QTest::newRow("<br /> in the message becomes a space")
      << Reply200(R"("t")", R"("one<br />two<br />")") << LinesAndStatus({"t"}, "one two ");
  // An empty txt gives one empty line, not zero lines.
  QTest::newRow("empty txt is one empty line")
      << Reply200(R"("")", R"("")") << LinesAndStatus({""}, "");
  QTest::newRow("txt without message") << R"({"status":200,"txt":"t"})" << Lines({"t"});
  QTest::newRow("message without txt") << R"({"status":200,"message":"m"})" << nothing;

  // A txt that is not a string is shown in its source spelling, so -12.50E+3 keeps its exponent
  // form.
  QTest::newRow("number txt as written")
      << Reply200("-12.50E+3", "1") << LinesAndStatus({"-12.50E+3"}, "1");
  QTest::newRow("literals") << Reply200("true", "null") << LinesAndStatus({"true"}, "null");
  // In a container, blanks outside strings are dropped and every double-quote character is removed
  // from the raw text. The escaped "c\"d" therefore shows as c\d, the key "a b" keeps its space,
  // and [""] becomes [].
  QTest::newRow("container txt: text form without double quotes")
      << Reply200(R"({"a b":"c\"d", "n" : [ 1 , false, {} , [] ]})", R"([""])")
      << LinesAndStatus({R"({a b:c\d,n:[1,false,{},[]]})"}, "[]");
  // In container form marks are deleted instead of splitting the text, so the result stays one
  // line.
  QTest::newRow("container txt: marks removed, one line")
      << Reply200(R"(["x<br />y"])", R"(["p<br />q"])") << LinesAndStatus({"[xy]"}, "[pq]");

  // Our service lists the codes; each text stands as it is, <br /> and quotes included.
  QTest::newRow("one listed code: its text alone")
      << R"({"status":200,"txt":"a","message":"m","results":[{"format":"QR Code","text":"a<br />\"b\"","position":[]}]})"
      << LinesAndStatus({R"(a<br />"b")"}, "m");
  QTest::newRow("listed code of several lines")
      << R"({"status":200,"txt":"x","message":"m","results":[{"format":"QR Code","text":"one\ntwo"}]})"
      << LinesAndStatus({"one\ntwo"}, "m");
  // With several codes, each text follows a circled number and, where one is given, its format.
  // The third code has no format and shows its number alone.
  QTest::newRow("several listed codes: numbered, each with its format")
      << R"({"status":200,"txt":"x","message":"m","results":[{"format":"QR Code","text":"甲"},{"format":"EAN-13","text":"4006381333931"},{"text":"c"}]})"
      << LinesAndStatus({"① QR Code", "甲", "② EAN-13", "4006381333931", "③", "c"}, "m");
  QTest::newRow("listed codes without txt")
      << R"({"status":200,"message":"m","results":[{"format":"QR Code","text":"t"}]})"
      << LinesAndStatus({"t"}, "m");
  // txt is used instead of results when the list is empty, when results is not an array, or when
  // any entry's text is not a string.
  QTest::newRow("empty list: read from txt")
      << R"({"status":200,"txt":"a<br />b","message":"m","results":[]})"
      << LinesAndStatus({"a", "b"}, "m");
  QTest::newRow("list that is not one of codes: read from txt")
      << R"({"status":200,"txt":"t","message":"m","results":[{"format":"QR Code","text":1}]})"
      << LinesAndStatus({"t"}, "m");
  QTest::newRow("results that are no list: read from txt")
      << R"({"status":200,"txt":"t","message":"m","results":{"text":"x"}})"
      << LinesAndStatus({"t"}, "m");
  QTest::newRow("listed codes of a 500 count for nothing")
      << R"({"status":500,"message":"m","results":[{"text":"x"}]})"
      << LinesAndStatus(kHelpLines, "m");

  // Space, tab, CR and LF around the JSON are trimmed.
  QTest::newRow("blanks around the text")
      << QString(" \t\r\n" + Reply200(R"("t")", R"("m")") + "\n\r\t ")
      << LinesAndStatus({"t"}, "m");
  // Control characters around the JSON (here 0x01, 0x00 and 0x1f) are trimmed too, but U+00A0 is
  // not, so that reply is rejected.
  QTest::newRow("control characters around the text")
      << QString(QChar(1) + QStringLiteral("{\"status\":500}") + QChar(0) + QChar(0x1f))
      << LinesAndStatus(kHelpLines, "识别失败");
  QTest::newRow("no-break space is not trimmed")
      << QString(QChar(0xa0) + QStringLiteral("{\"status\":500}")) << nothing;

  QTest::newRow("empty text") << "" << nothing;
  QTest::newRow("only blanks") << " \r\n\t" << nothing;
  QTest::newRow("empty braces") << "{}" << nothing;
  QTest::newRow("array") << R"([{"status":500}])" << nothing;
  QTest::newRow("bare number") << "500" << nothing;
  QTest::newRow("HTML page") << "<html><body>500 Internal Server Error</body></html>" << nothing;
  // The parsing is strict: text after the value, a second value, comments, NaN, single quotes, a
  // trailing comma and a raw tab inside a string all make the reply invalid.
  QTest::newRow("trailing content") << R"({"status":500} x)" << nothing;
  QTest::newRow("two values") << R"({"status":500}{"status":500})" << nothing;
  QTest::newRow("NUL after the value")
      << QString(QStringLiteral("{\"status\":500}") + QChar(0) + QStringLiteral("{}")) << nothing;
  QTest::newRow("trailing comma") << R"({"status":500,})" << nothing;
  QTest::newRow("single quotes") << "{'status':500}" << nothing;
  QTest::newRow("comment") << R"({"status":500 /* x */})" << nothing;
  QTest::newRow("NaN") << R"({"status":500,"x":NaN})" << nothing;
  QTest::newRow("unterminated") << R"({"status":500)" << nothing;
  QTest::newRow("raw control character in a string")
      << "{\"status\":500,\"x\":\"a\tb\"}" << nothing;
}

void InterpretReplyTest::interpretsReplies() {
  QFETCH(QString, reply);
  QFETCH(ReplyOutcome, expected);
  const ReplyOutcome outcome = InterpretReply(reply);
  // The fields are compared one by one, so a failure names the field that differs.
  QCOMPARE(outcome.memoLines, expected.memoLines);
  QCOMPARE(outcome.statusText, expected.statusText);
}

// 100000 levels must neither exhaust the stack nor be cut short. Arrays come back unchanged
// because they hold no quotes. Objects lose their key quotes, so each {"a": becomes {a:. An
// unclosed reply of 400000 brackets is rejected as a whole.
void InterpretReplyTest::survivesDeepNesting() {
  constexpr int kDepth = 100000;
  const QString arrays = QString(kDepth, '[') + QString(kDepth, ']');
  QCOMPARE(InterpretReply(Reply200(arrays, R"("ok")")), LinesAndStatus({arrays}, "ok"));

  QString objects;
  QString shown;
  for (int i = 0; i < kDepth; ++i) {
    objects += QStringLiteral("{\"a\":");
    shown += QStringLiteral("{a:");
  }
  objects += "1" + QString(kDepth, '}');
  shown += "1" + QString(kDepth, '}');
  QCOMPARE(InterpretReply(Reply200(objects, R"("ok")")), LinesAndStatus({shown}, "ok"));

  // Unclosed, and nested far beyond any real reply.
  QCOMPARE(InterpretReply(R"({"status":200,"txt":)" + QString(4 * kDepth, '[')), ReplyOutcome{});
}

// An 8 MiB string passes through whole. 200000 marks give 200001 lines, the last one empty. A 500
// reply padded with a member of a million numbers still gives the help lines, so other members are
// skipped without changing the result.
void InterpretReplyTest::handlesLongReplies() {
  const QString longText(8 * 1024 * 1024, 'x');
  QCOMPARE(InterpretReply(Reply200('"' + longText + '"', R"("ok")")),
           LinesAndStatus({longText}, "ok"));

  QString manyLines = QStringLiteral("\"");
  for (int i = 0; i < 200000; ++i) manyLines += QStringLiteral("line<br />");
  manyLines += '"';
  const ReplyOutcome outcome = InterpretReply(Reply200(manyLines, R"("ok")"));
  QCOMPARE(outcome.memoLines.size(), 200001);
  QCOMPARE(outcome.memoLines.last(), QString());

  QString numbers = QStringLiteral("[0");
  for (int i = 0; i < 1000000; ++i) numbers += QStringLiteral(",0");
  numbers += ']';
  QCOMPARE(InterpretReply(R"({"status":500,"pad":)" + numbers + "}"),
           LinesAndStatus(kHelpLines, "识别失败"));
}

void InterpretReplyTest::replacesBrokenText() {
  // Invalid UTF-8 arrives as U+FFFD from the reply's decoding.
  const QString fromBadBytes =
      QString::fromUtf8("{\"status\":200,\"txt\":\"a\xff\xc3z\",\"message\":\"m\"}");
  QCOMPARE(InterpretReply(fromBadBytes), LinesAndStatus({QStringLiteral("a\uFFFD\uFFFDz")}, "m"));

  // A lone surrogate inside a string cannot be sent on; it shows as a placeholder.
  const QString loneInString = Reply200('"' + QString("a") + QChar(0xd800) + "b\"", R"("m")");
  const ReplyOutcome outcome = InterpretReply(loneInString);
  QCOMPARE(outcome.memoLines.size(), 1);
  // "a", one placeholder for the surrogate, and "b": three characters.
  QCOMPARE(outcome.memoLines.first().size(), 3);
  QCOMPARE(outcome.statusText, QString("m"));

  // Outside a string it breaks the JSON.
  QCOMPARE(InterpretReply(QChar(0xdc00) + QStringLiteral("{\"status\":500}")), ReplyOutcome{});

  // An escaped lone low surrogate decodes to bytes that are not UTF-8.
  const ReplyOutcome escaped = InterpretReply(Reply200(R"("a\udc00b")", R"("m")"));
  QCOMPARE(escaped.memoLines.size(), 1);
  QVERIFY(escaped.memoLines.first().startsWith('a'));
  QVERIFY(escaped.memoLines.first().contains(QChar(0xfffd)));
}

QTEST_GUILESS_MAIN(InterpretReplyTest)
#include "InterpretReplyTest.moc"
