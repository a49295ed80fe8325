#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace service::decode {

// The zip archive an OFD document is, read from memory. Every part is read with a bound on
// what it may inflate to, declared and actual, so that a zip bomb costs nothing but a refusal.
class OfdArchive {
 public:
  // Null where the bytes are not a zip archive.
  static std::unique_ptr<OfdArchive> Open(const QByteArray& bytes);
  struct Zip;
  OfdArchive(std::unique_ptr<Zip> zip, QByteArray bytes);
  ~OfdArchive();
  OfdArchive(const OfdArchive&) = delete;
  OfdArchive& operator=(const OfdArchive&) = delete;

  bool has(const QString& path) const;
  // The part at `path` (from the archive's root), at most `maxBytes` long; nothing where it
  // is missing, larger, damaged, or the parts read so far together passed the archive's bound.
  std::optional<QByteArray> read(const QString& path, std::int64_t maxBytes);
  // True once a part was refused for its size: the reply says the file is too large.
  bool refusedForSize() const { return refusedForSize_; }

 private:
  QByteArray bytes_;  // the archive reads from this copy
  std::unique_ptr<Zip> zip_;
  std::int64_t inflated_ = 0;
  bool refusedForSize_ = false;
};

// `reference` as the part it names: from the archive's root where it begins with "/", else
// from the folder of the part `from`. Nothing where it climbs above the root.
std::optional<QString> ResolveOfdPath(const QString& from, const QString& reference);

}  // namespace service::decode
