#include "search/CodeList.h"

#include <QRect>
#include <QTest>

#include <vector>

namespace {

struct Placed {
  const char* text;
  QRect at;
};

service::Code CodeAt(const Placed& placed) {
  service::Code code;
  code.format = QStringLiteral("QR Code");
  code.text = QString::fromLatin1(placed.text);
  const QRect& r = placed.at;
  code.position = {service::Point{r.left(), r.top()}, service::Point{r.right(), r.top()},
                   service::Point{r.right(), r.bottom()}, service::Point{r.left(), r.bottom()}};
  return code;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Placed>)

// The order the codes of a picture are listed in: rows top to bottom, left to right within
// a row, a row being the codes whose vertical centre lies within its first code.
class CodeListTest : public QObject {
  Q_OBJECT

 private slots:
  void readingOrder_data() {
    QTest::addColumn<std::vector<Placed>>("codes");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("one row, found right to left") << std::vector<Placed>{{"c", {400, 0, 100, 100}},
                                                                         {"b", {200, 5, 100, 100}},
                                                                         {"a", {0, 0, 100, 100}}}
                                                  << QStringList{"a", "b", "c"};
    QTest::newRow("two rows, found in no order") << std::vector<Placed>{{"d", {300, 400, 100, 100}},
                                                                        {"a", {0, 0, 100, 100}},
                                                                        {"c", {0, 420, 100, 100}},
                                                                        {"b", {300, 30, 100, 100}}}
                                                 << QStringList{"a", "b", "c", "d"};
    // Below the first code's centre but beside it: a picture taken a little askew.
    QTest::newRow("a code a little lower than the row's first stays in the row")
        << std::vector<Placed>{{"b", {200, 0, 100, 100}}, {"a", {0, 30, 100, 100}}}
        << QStringList{"a", "b"};
    // Each code overlaps the one before, but the third's centre lies below the first code.
    QTest::newRow("codes stepping down start a new row below the row's first code")
        << std::vector<Placed>{{"b", {200, 0, 100, 100}},
                               {"a", {0, 40, 100, 100}},
                               {"c", {100, 80, 100, 100}}}
        << QStringList{"a", "b", "c"};
    QTest::newRow("small codes beside a tall one share its row")
        << std::vector<Placed>{{"c", {100, 200, 50, 50}},
                               {"b", {200, 100, 50, 50}},
                               {"a", {0, 0, 100, 300}}}
        << QStringList{"a", "c", "b"};
  }

  void readingOrder() {
    QFETCH(std::vector<Placed>, codes);
    QFETCH(QStringList, order);
    std::vector<service::Code> list;
    for (const Placed& p : codes) list.push_back(CodeAt(p));
    service::decode::SortInReadingOrder(list);
    QStringList texts;
    for (const service::Code& c : list) texts << c.text;
    QCOMPARE(texts, order);
  }
};

QTEST_GUILESS_MAIN(CodeListTest)
#include "CodeListTest.moc"
