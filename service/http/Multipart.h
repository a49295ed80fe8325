#pragma once

#include "Headers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

struct Part {
  HeaderList headers;
  std::string_view content;  // points into the body it was parsed from
};

// The boundary of a multipart/form-data Content-Type, or nothing for any other type.
std::optional<std::string> FormDataBoundary(std::string_view contentType);

// The parts of a multipart body; nothing when the body is not well formed.
std::optional<std::vector<Part>> ParseMultipart(std::string_view body, std::string_view boundary);

// The content of the first part whose Content-Disposition is form-data named `name`.
std::optional<std::string_view> FindFormField(const std::vector<Part>& parts,
                                              std::string_view name);

}  // namespace service
