/*
 * Checks PictureDialog, the file dialog behind the main form's picture choice, by reaching into
 * its child widgets by object name. Each test works on a fresh dialog pointed at one shared
 * temporary folder. initTestCase fills that folder with fake files of every filter suffix, a text
 * file and one real PNG. Listings are read from the dialog's list view through the listed() and
 * highlight() helpers. The list fills in after the directory is set, so listing checks use the
 * QTRY macros with a ten-second timeout. The last test uses the static
 * setNextFileName/setNextCancel seam, which makes execute() answer without showing anything.
 */
#include "PictureDialog.h"
#include "Unit1.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

using velmarin::PictureDialog;

class PictureDialogTest : public QObject {
  Q_OBJECT

 private:
  // The names the dialog's list shows for its current directory, sorted.
  static QStringList listed(PictureDialog& dialog) {
    // Returns a placeholder entry instead of an empty list, so a missing view fails the comparison
    // with a readable value.
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (!view) return {QStringLiteral("<no list view>")};
    QStringList names;
    const QAbstractItemModel* model = view->model();
    // Only the rows under the view's root index, which are the current directory's entries, are
    // read.
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
      names << model->index(row, 0, view->rootIndex()).data().toString();
    }
    names.sort();
    return names;
  }

  // As the arrow keys or a click do it: make the file the list's current item.
  static void highlight(PictureDialog& dialog, const QString& name) {
    // Waits for the file to be listed first, because rows for a newly set directory may arrive
    // later.
    QTRY_VERIFY_WITH_TIMEOUT(listed(dialog).contains(name), 10000);
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
      const QModelIndex index = model->index(row, 0, view->rootIndex());
      // No break, so if two rows had the same text, the last one would become current.
      if (index.data().toString() == name) view->setCurrentIndex(index);
    }
  }

  QTemporaryDir m_folder;

 private slots:
  void initTestCase() {
    QVERIFY(m_folder.isValid());
    // Files that only carry a picture suffix, which is enough for the filters. G.PNG checks that
    // an upper-case suffix still matches *.png, and f.txt must never be listed.
    for (const char* name : {"a.gif", "b.png", "c.jpg", "d.jpeg", "e.bmp", "f.txt", "G.PNG"}) {
      QFile file(m_folder.filePath(QString::fromLatin1(name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("not really a picture");
    }
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The one decodable picture, 320×200 and so larger than the preview label is expected to be.
    QVERIFY(picture.save(m_folder.filePath(QStringLiteral("preview.png"))));
  }

  void theWindowUsesQtsOwnDialog() {
    TForm1 form;
    auto* dialog = form.findChild<PictureDialog*>(QStringLiteral("OpenPictureDialog1"));
    QVERIFY(dialog);
    // Asked of the dialog the form owns, so the form itself must build it with Qt's widget dialog
    // instead of the platform one.
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(dialog->isSizeGripEnabled());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
  }

  void showsTheDescriptionsInOrderTheFirstSelected() {
    // The first entry joins the patterns of the other nine entries in their order, duplicates
    // included.
    const QStringList expected = {
        "All (*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png)",
        "GIF Image (*.gif)",
        "Portable Network Graphics (*.png)",
        "JPEG Image File (*.jpg)",
        "JPEG Image File (*.jpeg)",
        "Bitmaps (*.bmp)",
        "JPEG Images (*.jpg)",
        "JPEG Images (*.jpeg)",
        "GIF Images (*.gif)",
        "PNG Images (*.png)",
    };
    PictureDialog dialog;
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    QCOMPARE(shown, expected);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(PictureDialog::fileTypeDescriptions(), expected);
  }

  // Each row's type is the position in the combo box, from 0 to 9. Types that share a suffix share
  // the expected list.
  void eachTypeListsItsFiles_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("files");
    const QStringList gif = {"a.gif"};
    const QStringList png = {"G.PNG", "b.png", "preview.png"};
    const QStringList jpg = {"c.jpg"};
    const QStringList jpeg = {"d.jpeg"};
    // Everything with any of the suffixes, so only f.txt is missing.
    QTest::newRow("All") << 0 << QStringList{"G.PNG",  "a.gif", "b.png",      "c.jpg",
                                             "d.jpeg", "e.bmp", "preview.png"};
    QTest::newRow("GIF Image") << 1 << gif;
    QTest::newRow("Portable Network Graphics") << 2 << png;
    QTest::newRow("JPEG Image File jpg") << 3 << jpg;
    QTest::newRow("JPEG Image File jpeg") << 4 << jpeg;
    QTest::newRow("Bitmaps") << 5 << QStringList{"e.bmp"};
    QTest::newRow("JPEG Images jpg") << 6 << jpg;
    QTest::newRow("JPEG Images jpeg") << 7 << jpeg;
    QTest::newRow("GIF Images") << 8 << gif;
    QTest::newRow("PNG Images") << 9 << png;
  }
  void eachTypeListsItsFiles() {
    QFETCH(int, type);
    QFETCH(QStringList, files);
    PictureDialog dialog;
    dialog.setDirectory(m_folder.path());
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(combo);
    // As the user does it: pick the entry in the list of types.
    combo->setCurrentIndex(type);
    // setCurrentIndex emits currentIndexChanged but not activated, which Qt sends only for user
    // interaction, so the signal is emitted by hand.
    emit combo->activated(type);
    QTRY_COMPARE_WITH_TIMEOUT(listed(dialog), files, 10000);
  }

  void previewsTheHighlightedPicture() {
    PictureDialog dialog;
    dialog.setDirectory(m_folder.path());
    dialog.show();
    auto* preview = dialog.findChild<QLabel*>(QStringLiteral("preview"));
    QVERIFY(preview);
    QVERIFY(preview->isVisible());

    highlight(dialog, QStringLiteral("preview.png"));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap().isNull(), 10000);
    // The preview is expected to shrink the picture to fit the label and never to show it larger.
    QVERIFY(preview->pixmap().width() <= preview->width());
    QVERIFY(preview->pixmap().height() <= preview->height());

    // b.png holds text, so decoding fails and the preview is expected to be cleared rather than
    // keep the previous picture.
    highlight(dialog, QStringLiteral("b.png"));  // not a picture inside
    QTRY_VERIFY_WITH_TIMEOUT(preview->pixmap().isNull(), 10000);
  }

  void acceptsATypedNameThatDoesNotExist() {
    PictureDialog dialog;
    dialog.setDirectory(m_folder.path());
    dialog.show();
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    QTest::keyClicks(name, QStringLiteral("missing.png"));
    QTest::keyClick(name, Qt::Key_Return);
    // The dialog opens files, yet a typed name that does not exist is still expected to be
    // accepted and returned as a full path in the current folder.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles(), QStringList{m_folder.filePath(QStringLiteral("missing.png"))});
  }

  void closingTakesTheCompletionListAlong() {
    PictureDialog dialog;
    dialog.setDirectory(m_folder.path());
    dialog.show();
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name && name->completer());
    QTRY_VERIFY_WITH_TIMEOUT(listed(dialog).contains(QStringLiteral("preview.png")), 10000);
    QTest::keyClicks(name, QStringLiteral("pre"));
    QAbstractItemView* popup = name->completer()->popup();
    // Typing "pre" matches preview.png, so the completer's popup opens.
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 10000);

    dialog.reject();

    // Checked right after reject() without waiting, so the dialog must hide the popup during the
    // close itself.
    QVERIFY(!popup->isVisible());
  }

  void seamAnswersAtOnce() {
    PictureDialog dialog;
    PictureDialog::setNextFileName(QStringLiteral("/x/y.png"));
    // Each primed answer is used by the next execute(). A cancel yields an empty optional.
    QCOMPARE(dialog.execute(), std::optional<QString>(QStringLiteral("/x/y.png")));
    PictureDialog::setNextCancel();
    QCOMPARE(dialog.execute(), std::optional<QString>());
  }
};

QTEST_MAIN(PictureDialogTest)
#include "PictureDialogTest.moc"
