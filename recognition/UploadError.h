#pragma once

#include <stdexcept>

namespace recognition {

// A failed upload. what() is the UTF-8 text shown to the user as it stands.
class UploadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace recognition
