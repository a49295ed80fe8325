#pragma once

#include "Decode.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QString>

#include <string>

namespace service {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(JsonWriter& w, const std::string& s);
void WriteString(JsonWriter& w, const QString& s);

// Everything a reply says of one code, the members of its object: format, text, bytes, what
// the symbol tells of itself, its position and the form its text has (see ParsedContent).
void WriteCodeMembers(JsonWriter& w, const Code& code);

// One code as the decode reply's "results" hold it, after a "path" member naming the file it
// was read from: a line of the command-line reader's JSON output.
std::string CodeJson(const Code& code, const QString& path);

}  // namespace service
