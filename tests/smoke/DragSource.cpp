// A stand-in for a file manager on the smoke test's X server: a small window that, pressed with
// the left button, drags the file named on the command line as a URL list, offering a copy or a
// move, as file managers do. Prints the drop's outcome ("copy", "move", "ignored") and ends a
// little later: the target fetches the dragged data from us after the drop.
// Usage: velmarin_drag_source <file> <x> <y>
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget {
 public:
  explicit DragSource(QString file) : m_file(std::move(file)) {
    setWindowTitle(QStringLiteral("drag-source"));
    setFixedSize(120, 80);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);  // the source owns it while the drag runs
    auto* mime = new QMimeData;    // the drag owns its data
    mime->setUrls({QUrl::fromLocalFile(m_file)});
    drag->setMimeData(mime);
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    std::printf("%s\n", done == Qt::CopyAction   ? "copy"
                        : done == Qt::MoveAction ? "move"
                                                 : "ignored");
    std::fflush(stdout);
    QTimer::singleShot(10000, qApp, &QApplication::quit);
  }

 private:
  QString m_file;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <file> <x> <y>\n", argv[0]);
    return 2;
  }
  DragSource source(QString::fromLocal8Bit(argv[1]));
  source.move(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt());
  source.show();
  return app.exec();
}
