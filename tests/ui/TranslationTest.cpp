/*
 * Checks which texts change once Qt's Chinese translations are installed. With an empty folder
 * none load and Qt's buttons stay English. After PrepareApplication, Qt's message box, file dialog
 * and line-edit menu read Chinese, while the program's own file types, title, caption and message
 * keep their exact words. MessageBox test mode turns every box into a record, so no click waits on
 * a modal loop.
 */
#include "MessageBox.h"
#include "PictureDialog.h"
#include "StartUp.h"
#include "Unit1.h"

#include "FormControls.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using velmarin::MessageBox;
using velmarin::PictureDialog;

namespace {

// Gathers every button of every button box in the dialog and sorts the texts, so the comparison
// does not depend on the style's button order; "&Open" sorts before "Cancel" because '&' comes
// before 'C' in code order.
QStringList ButtonTexts(const QWidget& dialog) {
  QStringList texts;
  for (const QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>()) {
    for (const QAbstractButton* button : box->buttons()) texts << button->text();
  }
  texts.sort();
  return texts;
}

QStringList MenuTexts(QLineEdit& edit) {
  // The menu is created for the caller, so it is owned here and deleted on return; each entry's
  // text is cut at its first tab, dropping any shortcut shown after it, and separators are
  // skipped.
  const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text().section(u'\t', 0, 0);
  }
  return texts;
}

}  // namespace

// Qt's own texts read Chinese after start-up, whatever the locale the test runs in (C.UTF-8).
// The order matters: once installed, the translation stays for the rest of the run.
class TranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { MessageBox::setTestMode(true); }

  void missingFilesLeaveQtsEnglish() {
    QTemporaryDir empty;
    QVERIFY(empty.isValid());

    // QtTest runs slots in declaration order, so this runs before any translation is installed.
    QVERIFY(!velmarin::LoadQtTranslations(empty.path()));

    QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok);
    QCOMPARE(ButtonTexts(box), QStringList{"OK"});
    PictureDialog dialog;
    QCOMPARE(ButtonTexts(dialog), (QStringList{"&Open", "Cancel"}));
  }

  void startUpLoadsQtsChineseTexts() {
    // Fails with a readable reason when Qt's Chinese base translation is absent from Qt's
    // translations path, instead of failing on the comparisons below.
    QVERIFY2(QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_zh_CN.qm")),
             "qt6-translations-l10n is missing: run scripts/setup");

    velmarin::PrepareApplication();

    QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok);
    QCOMPARE(ButtonTexts(box), QStringList{"确定"});

    PictureDialog dialog;
    QCOMPARE(ButtonTexts(dialog), (QStringList{"取消", "打开(&O)"}));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("打开"));
    QCOMPARE(Control<QLabel>(dialog, "lookInLabel")->text(), QStringLiteral("查找范围："));
    QCOMPARE(Control<QLabel>(dialog, "fileTypeLabel")->text(), QStringLiteral("文件类型："));

    QLineEdit edit;
    QCOMPARE(MenuTexts(edit), (QStringList{"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)",
                                           "粘贴(&P)", "删除", "全选"}));
  }

  void theProgramsOwnTextsStayAsTheyAre() {
    // Translated Qt around them, the file types and the messages keep their exact words.
    PictureDialog dialog;
    auto* types = Control<QComboBox>(dialog, "fileTypeCombo");
    QStringList shown;
    for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
    QCOMPARE(shown, PictureDialog::fileTypeDescriptions());
    QCOMPARE(shown.first(),
             QStringLiteral("All (*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png)"));
    QCOMPARE(shown.last(), QStringLiteral("PNG Images (*.png)"));

    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Velmarin1.0.20180105"));
    QCOMPARE(Control<QPushButton>(form, "Button_up")->text(), QStringLiteral("识别"));
    MessageBox::clearShown();
    // Button_up starts disabled, so it is enabled by hand for the click to reach its handler with
    // no file chosen.
    Control<QPushButton>(form, "Button_up")->setEnabled(true);
    Control<QPushButton>(form, "Button_up")->click();
    QCOMPARE(MessageBox::shown().value(0).text, QStringLiteral("请先选择二维码条形码图像文件."));
  }
};

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
