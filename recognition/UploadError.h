#pragma once

#include <stdexcept>

namespace recognition {

// A failed upload. what() is the UTF-8 text shown to the user as it stands.
class UploadError : public std::runtime_error {
 public:
  // What went wrong, where a caller may do something about it.
  enum class Kind {
    Other,
    Refused,  // nothing listens on the service's address
  };

  explicit UploadError(const std::string& message, Kind kind = Kind::Other)
      : std::runtime_error(message), m_kind(kind) {}

  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

}  // namespace recognition
