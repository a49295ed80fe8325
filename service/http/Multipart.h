#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

// Lower-case names, values as they stand.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Part {
  HeaderList headers;
  std::string_view content;  // points into the body it was parsed from
};

std::string ToLower(std::string_view s);

// The value of the first header of that (lower-case) name.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);

// A header value such as `form-data; name="upload"; filename="a.png"`: the leading token
// (lower-cased) and its parameters (names lower-cased, quoted values unquoted).
struct HeaderValue {
  std::string token;
  std::vector<std::pair<std::string, std::string>> parameters;
  const std::string* parameter(std::string_view name) const;
};
HeaderValue ParseHeaderValue(std::string_view value);

// The boundary of a multipart/form-data Content-Type, or nothing for any other type.
std::optional<std::string> FormDataBoundary(std::string_view contentType);

// The parts of a multipart body; nothing when the body is not well formed.
std::optional<std::vector<Part>> ParseMultipart(std::string_view body, std::string_view boundary);

// The content of the first part whose Content-Disposition is form-data named `name`.
std::optional<std::string_view> FindFormField(const std::vector<Part>& parts,
                                              std::string_view name);

}  // namespace service
