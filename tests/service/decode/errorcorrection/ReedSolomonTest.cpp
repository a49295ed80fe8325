#include "errorcorrection/ReedSolomon.h"

#include <QTest>

#include <vector>

using service::decode::CorrectErrors;
using service::decode::Gf256;
using service::decode::Gf929;
using service::decode::ReedSolomonCode;

namespace {

// The codes as the symbologies use them: rMQR's over GF(256), roots from 2^0, every check
// word correcting; MicroPDF417's over GF(929), roots from 3^1, two kept back.
const ReedSolomonCode kRmqr{10, 0, 0};
const ReedSolomonCode kMicroPdf417{7, 1, 2};

// A block of `dataWords` made-up data words followed by their check words: the remainder of
// data * x^checkWords divided by the generator, subtracted.
template <class Field>
std::vector<typename Field::Element> Encoded(int dataWords, const ReedSolomonCode& code) {
  const Field& f = Field::Instance();
  using Element = typename Field::Element;
  std::vector<Element> generator{1};  // highest degree first
  for (int i = 0; i < code.checkWords; ++i) {
    const Element root = f.Power(code.firstRoot + i);
    std::vector<Element> next(generator.size() + 1, 0);
    for (size_t j = 0; j < generator.size(); ++j) {
      next[j] = Field::Add(next[j], generator[j]);
      next[j + 1] = Field::Subtract(next[j + 1], f.Multiply(root, generator[j]));
    }
    generator = next;
  }
  std::vector<Element> block;
  for (int i = 0; i < dataWords; ++i) block.push_back(Element((i * 37 + 11) % Field::kOrder));
  std::vector<Element> remainder(block);
  remainder.resize(block.size() + size_t(code.checkWords), 0);
  for (size_t i = 0; i < block.size(); ++i) {
    const Element lead = remainder[i];
    for (size_t j = 0; j < generator.size(); ++j)
      remainder[i + j] = Field::Subtract(remainder[i + j], f.Multiply(lead, generator[j]));
  }
  for (size_t i = block.size(); i < remainder.size(); ++i)
    block.push_back(Field::Subtract(0, remainder[i]));
  return block;
}

// The block with `errors` words changed and `erasures` more blanked, spread over it, data
// and check words alike; the erasures' indices in `erased`.
template <class Field>
std::vector<typename Field::Element> Damaged(std::vector<typename Field::Element> block, int errors,
                                             int erasures, std::vector<int>& erased) {
  const size_t n = block.size();
  for (int i = 0; i < errors + erasures; ++i) {
    const size_t at = (size_t(i) * 7 + 3) % n;
    if (i < errors) {
      block[at] = Field::Add(block[at], typename Field::Element(i + 1));
    } else {
      block[at] = typename Field::Element(i * 5 + 1);
      erased.push_back(int(at));
    }
  }
  return block;
}

}  // namespace

// Each field as its symbology uses it: errors and erasures within the code's reach come back
// as encoded; beyond it the block is refused and left as it was.
class ReedSolomonTest : public QObject {
  Q_OBJECT

 private:
  template <class Field>
  void correct(const ReedSolomonCode& code, int errors, int erasures, bool corrects) {
    const std::vector<typename Field::Element> encoded = Encoded<Field>(19, code);
    std::vector<int> erased;
    const std::vector<typename Field::Element> damaged =
        Damaged<Field>(encoded, errors, erasures, erased);
    std::vector<typename Field::Element> block = damaged;
    QCOMPARE(CorrectErrors<Field>(block, code, erased), corrects);
    QCOMPARE(block, corrects ? encoded : damaged);
  }

 private slots:
  void corrects_data() {
    QTest::addColumn<bool>("gf929");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("erasures");
    QTest::addColumn<bool>("corrects");
    QTest::newRow("GF(256) clean") << false << 0 << 0 << true;
    QTest::newRow("GF(256) one error") << false << 1 << 0 << true;
    QTest::newRow("GF(256) as many errors as half the check words") << false << 5 << 0 << true;
    QTest::newRow("GF(256) one error too many") << false << 6 << 0 << false;
    QTest::newRow("GF(929) clean") << true << 0 << 0 << true;
    QTest::newRow("GF(929) two errors, one erasure") << true << 2 << 1 << true;
    QTest::newRow("GF(929) erasures only, up to the kept-back words") << true << 0 << 5 << true;
    QTest::newRow("GF(929) three errors, beyond the kept-back words") << true << 3 << 0 << false;
    QTest::newRow("GF(929) one erasure too many") << true << 0 << 6 << false;
  }

  void corrects() {
    QFETCH(bool, gf929);
    QFETCH(int, errors);
    QFETCH(int, erasures);
    QFETCH(bool, corrects);
    if (gf929)
      correct<Gf929>(kMicroPdf417, errors, erasures, corrects);
    else
      correct<Gf256>(kRmqr, errors, erasures, corrects);
  }

  void readsCodewordsNotReadAsZero() {
    // A codeword not read (-1) is an error at that place; corrected, it lies in the field.
    std::vector<int> block = Encoded<Gf929>(19, kMicroPdf417);
    const std::vector<int> encoded = block;
    block[4] = -1;
    QVERIFY(CorrectErrors<Gf929>(block, kMicroPdf417));
    QCOMPARE(block, encoded);
  }

  void refusesWhatNoCodeFits_data() {
    QTest::addColumn<int>("checkWords");
    QTest::addColumn<int>("erasure");
    QTest::newRow("no check words beyond the kept-back ones") << 2 << 0;
    QTest::newRow("as many check words as codewords") << 26 << 0;
    QTest::newRow("an erasure outside the block") << 7 << 26;
    QTest::newRow("a negative erasure") << 7 << -1;
  }

  void refusesWhatNoCodeFits() {
    QFETCH(int, checkWords);
    QFETCH(int, erasure);
    std::vector<int> block = Encoded<Gf929>(19, kMicroPdf417);
    block[0] = Gf929::Add(block[0], 1);
    const std::vector<int> before = block;
    const std::vector<int> erasures{erasure};
    QVERIFY(
        !CorrectErrors<Gf929>(block, {checkWords, 1, 2}, erasure ? erasures : std::vector<int>{}));
    QCOMPARE(block, before);
  }
};

QTEST_APPLESS_MAIN(ReedSolomonTest)
#include "ReedSolomonTest.moc"
