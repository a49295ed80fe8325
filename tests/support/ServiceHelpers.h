#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// What the service tests send and look at beside the harness: requests in the forms clients
// use, pictures that strain a worker, and the service's worker processes.

// Fails the test when the service did not exit cleanly or a sanitizer reported.
// The report goes first: it tells why an exit failed.
#define VERIFY_CLEAN_EXIT(service)                      \
  do {                                                  \
    const int exitCode = (service).stop();              \
    const QString report = (service).sanitizerReport(); \
    QVERIFY2(report.isEmpty(), qPrintable(report));     \
    QCOMPARE(exitCode, 0);                              \
  } while (false)

class Corpus;
class DecoderProcess;

// The golden corpus made, the service started and the corpus's plain QR picture read into
// qr: empty on success, else why not.
QString StartOnCorpus(Corpus& corpus, DecoderProcess& service, QByteArray& qr);

// A form of one file part named field, file name a.png, as image/png.
QByteArray Form(const QByteArray& field, const QByteArray& content, const QByteArray& boundary);

// An HTTP/1.1 POST with its Content-Length and Connection: close.
QByteArray Post(const QByteArray& contentType, const QByteArray& body,
                const QByteArray& path = "/qrcode/deqrByImages.shtml");

// The picture in the part "upload", posted to the upload path.
QByteArray Upload(const QByteArray& picture);

// The same upload with its body sent in chunks of chunkBytes, as curl sends a pipe.
QByteArray ChunkedUpload(const QByteArray& picture, qsizetype chunkBytes = 1000,
                         const QByteArray& connection = "close");

// A valid PNG header claiming 100000 × 100000 pixels, a few bytes long.
QByteArray PixelBomb();

// A grey picture whose pixels alone take 36 MB, and some more each in the search.
QByteArray LargeGreyPicture();

// The decoder workers of a service process, started by any of its threads.
QList<pid_t> WorkerPids(qint64 service);

// The workers that took a held decode, in the order they logged it.
QList<pid_t> HoldingWorkers(const QByteArray& log);

bool IsZombie(pid_t pid);
bool IsRunning(qint64 pid);
