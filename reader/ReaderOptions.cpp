#include "ReaderOptions.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace reader {

const char kReaderUsage[] =
    "NAME\n"
    "    velmarin-read - read QR codes and barcodes out of picture files\n"
    "\n"
    "SYNOPSIS\n"
    "    velmarin-read [-r] [--json | --csv] [--format LIST] [-v] [-j N] FILE|DIR|- ...\n"
    "\n"
    "DESCRIPTION\n"
    "    Reads every code in each picture and writes one line per code on standard output,\n"
    "    in the order the inputs were given. A FILE is read whatever its name; in a DIR the\n"
    "    picture files (by their extension: png, jpg, jpeg, gif, bmp, webp, tif, tiff, heic,\n"
    "    heif, avif, pdf, ofd) are read in name order, hidden ones left out. - reads one\n"
    "    picture from standard input.\n"
    "\n"
    "    Pictures are decoded in parallel, each in a confined decoder process of its own: a\n"
    "    picture that crashes the decoder or takes too long costs only its own result. A file\n"
    "    that cannot be read is reported on standard error with its path and why; the others\n"
    "    go on. On a terminal, standard error shows the progress of a long run.\n"
    "\n"
    "OPTIONS\n"
    "    -r, --recursive\n"
    "        Descend into the folders within a DIR.\n"
    "    --json\n"
    "        One JSON object per code and line: path, and the members the decoding service's\n"
    "        reply holds for it (format, text, bytes in base64, position, parsed).\n"
    "    --csv\n"
    "        Comma-separated values with a header row: path,format,text. A cell whose\n"
    "        text begins with =, +, -, @, a tab or a carriage return gets a ' before it,\n"
    "        so that a spreadsheet shows it rather than runs it as a formula; remove that\n"
    "        first ' to get the text itself.\n"
    "    --format LIST\n"
    "        Only codes of these formats, a comma-separated list, e.g. \"QR Code,EAN-13\"\n"
    "        (case, spaces and dashes do not matter; qr stands for QR Code). May be given\n"
    "        more than once.\n"
    "    -v, --verbose\n"
    "        Also the decoders' own messages on standard error (e.g. what a picture\n"
    "        reader found wrong with a damaged file).\n"
    "    -j, --jobs N\n"
    "        Decoder processes at once (default: one per core).\n"
    "    -h, --help\n"
    "        Show this help.\n"
    "    --version\n"
    "        Show the version.\n"
    "\n"
    "OUTPUT\n"
    "    By default PATH: FORMAT: TEXT. In the text, a backslash is written \\\\, a line feed\n"
    "    \\n, a carriage return \\r, a tab \\t, and other control characters \\xHH (or\n"
    "    \\u00HH), so that each code stays on its line. The controls that turn the direction\n"
    "    of text (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C) are written\n"
    "    \\uHHHH, so that no text shows as another.\n"
    "\n"
    "FORMATS\n"
    "    Aztec, Codabar, Code 39, Code 93, Code 128, DataBar, DataBar Expanded, Data Matrix,\n"
    "    EAN-8, EAN-13, ITF, MaxiCode, Micro QR Code, MicroPDF417, PDF417, QR Code, rMQR Code,\n"
    "    UPC-A, UPC-E.\n"
    "\n"
    "EXIT STATUS\n"
    "    0   at least one code was read\n"
    "    1   the pictures were read, but held no code (of the formats asked for)\n"
    "    2   a bad command line, or no input could be read at all\n"
    "\n"
    "EXAMPLES\n"
    "    velmarin-read -r --csv ~/invoices > codes.csv\n"
    "    qrencode -o - 'Hello' | velmarin-read --format qrcode -\n";

namespace {

const char* const kFormats[] = {
    "Aztec",   "Codabar",          "Code 39",       "Code 93",     "Code 128",
    "DataBar", "DataBar Expanded", "Data Matrix",   "EAN-8",       "EAN-13",
    "ITF",     "MaxiCode",         "Micro QR Code", "MicroPDF417", "PDF417",
    "QR Code", "rMQR Code",        "UPC-A",         "UPC-E",
};

std::optional<std::string> AddFormats(std::string_view list, QSet<QString>& formats) {
  for (const QString& name : QString::fromUtf8(list.data(), qsizetype(list.size())).split(u',')) {
    const QString key = FormatKey(name);
    bool known = false;
    for (const char* format : kFormats)
      known = known || FormatKey(QLatin1StringView(format)) == key;
    if (!known) return "velmarin-read: unknown format '" + name.trimmed().toStdString() + "'";
    formats.insert(key);
  }
  return std::nullopt;
}

}  // namespace

QString FormatKey(const QString& name) {
  QString key;
  for (const QChar c : name)
    if (c.isLetterOrNumber()) key += c.toLower();
  // What people call them for short.
  if (key == QLatin1StringView("qr")) return QStringLiteral("qrcode");
  if (key == QLatin1StringView("microqr")) return QStringLiteral("microqrcode");
  return key;
}

std::optional<std::string> ParseReaderOptions(int argc, const char* const argv[],
                                              ReaderOptions& options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
      options.inputs << QString::fromLocal8Bit(argv[i]);
      continue;
    }
    // --name=value and --name value alike.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    auto takeValue = [&]() -> std::optional<std::string_view> {
      if (value) return value;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    if (name == "--") {
      optionsEnded = true;
    } else if (name == "-r" || name == "--recursive") {
      options.recursive = true;
    } else if (name == "--json") {
      options.output = OutputForm::Json;
    } else if (name == "--csv") {
      options.output = OutputForm::Csv;
    } else if (name == "--format") {
      const auto list = takeValue();
      if (!list) return "velmarin-read: --format needs a list of formats";
      if (auto complaint = AddFormats(*list, options.formats)) return complaint;
    } else if (name == "-j" || name == "--jobs") {
      const auto text = takeValue();
      int jobs = 0;
      if (!text ||
          std::from_chars(text->data(), text->data() + text->size(), jobs).ptr !=
              text->data() + text->size() ||
          jobs < 1 || jobs > 256)
        return "velmarin-read: --jobs needs a number from 1 to 256";
      options.jobs = jobs;
    } else if (name == "-v" || name == "--verbose") {
      options.verbose = true;
    } else if (name == "-h" || name == "--help") {
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else {
      return "velmarin-read: unknown option " + std::string(arg);
    }
    if (value && name != "--format" && name != "--jobs")
      return "velmarin-read: " + std::string(name) + " takes no value";
  }
  if (options.inputs.isEmpty() && !options.help && !options.version)
    return "velmarin-read: no FILE, DIR or - to read";
  return std::nullopt;
}

}  // namespace reader
