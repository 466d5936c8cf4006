// Media types of the files a TNEF stream carries, from their file names.
#include <string_view>

#include "core/tnef/tnef_contents.h"

namespace {

// Chooses a media type for an attached file from the extension of its name. The lookup walks a
// fixed table from top to bottom, comparing without regard to ASCII case, and falls back to
// application/octet-stream. In the TNEF walk it serves attachments whose own media type is absent
// or malformed.
struct media_type_row {
  const char *extension;  // lower case, without the dot
  const char *type;
  const char *subtype;
};

// The first matching row wins, so a second row for the same extension would have no effect.
// Extensions must be lower case here, because the comparison folds only the file name's side.
constexpr media_type_row k_media_types[] = {
    {"txt", "text", "plain"},
    {"htm", "text", "html"},
    {"html", "text", "html"},
    {"csv", "text", "csv"},
    {"ics", "text", "calendar"},
    {"vcf", "text", "vcard"},
    {"xml", "application", "xml"},
    {"rtf", "application", "rtf"},
    {"pdf", "application", "pdf"},
    {"doc", "application", "msword"},
    {"dot", "application", "msword"},
    {"docx", "application", "vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application", "vnd.ms-excel"},
    {"xlsx", "application", "vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application", "vnd.ms-powerpoint"},
    {"pptx", "application", "vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application", "vnd.oasis.opendocument.text"},
    {"ods", "application", "vnd.oasis.opendocument.spreadsheet"},
    {"zip", "application", "zip"},
    {"gz", "application", "gzip"},
    {"7z", "application", "x-7z-compressed"},
    {"rar", "application", "vnd.rar"},
    {"p7m", "application", "pkcs7-mime"},
    {"p7s", "application", "pkcs7-signature"},
    {"cer", "application", "pkix-cert"},
    {"jpg", "image", "jpeg"},
    {"jpeg", "image", "jpeg"},
    {"png", "image", "png"},
    {"gif", "image", "gif"},
    {"bmp", "image", "bmp"},
    {"tif", "image", "tiff"},
    {"tiff", "image", "tiff"},
    {"mp3", "audio", "mpeg"},
    {"wav", "audio", "wav"},
    {"mp4", "video", "mp4"},
};

// Only text is folded; a capital letter in lower could never match.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

void tnef_media_type(std::string_view file_name, std::string &type, std::string &subtype) {
  // The defaults are set first, so a name without a dot and an extension not in the table both end
  // with a complete pair. As the outputs are overwritten before file_name is read, file_name must
  // not be a view of either string.
  type = "application";
  subtype = "octet-stream";
  // Only the part after the last dot counts: "a.tar.gz" is looked up as "gz" and gives
  // application/gzip. A name ending in a dot has an empty extension, which matches no row.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return;
  const std::string_view extension = file_name.substr(dot + 1);
  for (const auto &row : k_media_types) {
    if (equals_lower(extension, row.extension)) {
      type = row.type;
      subtype = row.subtype;
      return;
    }
  }
}
