/*
 * Recognises attachment data by its leading bytes and fills in whatever the name or the type
 * lacks. A scan of a fixed table yields one Kind, which supplies both the extension for a bare
 * name and the media type. For container formats the extension the name came with then refines
 * that type. No state is kept between calls, and the table is constant.
 */
#include "backends/mapi/att_mime_type.h"

#include <strings.h>

#include "jlog/jlog.h"

namespace mapiwrap {

namespace {

using namespace std::string_view_literals;

// Names the extension test that type_of runs once the leading bytes have settled only the
// container; kNone means the table's type is final.
enum class Choice { kNone, kOgg, kRiff, kAsf, kZip };

// One row of the table. lead is a string_view with its own length because several leads contain
// NUL bytes, where a C string would stop.
struct Kind {
  std::string_view lead;
  const char *extension;
  const char *type;
  const char *subtype;
  Choice choice;
};

// First match wins; the order matters where one lead begins another.
constexpr Kind kKinds[] = {
    {"BM"sv, ".bmp", "image", "bmp", Choice::kNone},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, ".doc", "application", "msword", Choice::kNone},
    {"MZ"sv, ".exe", "application", "x-msdownload", Choice::kNone},
    {"GIF8"sv, ".gif", "image", "gif", Choice::kNone},
    {"\x00\x00\x01\x00"sv, ".ico", "image", "x-icon", Choice::kNone},
    {"\xFF\xD8\xFF"sv, ".jpg", "image", "jpeg", Choice::kNone},
    {"\xFF\xFB\x30"sv, ".mp3", "audio", "mpeg", Choice::kNone},
    {"OggS\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00"sv, ".ogg", "video", "ogg", Choice::kOgg},
    {"%PDF-1."sv, ".pdf", "application", "pdf", Choice::kNone},
    {"\x89PNG\x0D\x0A\x1A\x0A\x00\x00\x00\x0DIHDR"sv, ".png", "image", "png", Choice::kNone},
    {"Rar!\x1A\x07\x00"sv, ".rar", "application", "x-rar-compressed", Choice::kNone},
    {"FWS"sv, ".swf", "application", "x-shockwave-flash", Choice::kNone},
    {"II*\x00"sv, ".tiff", "image", "tiff", Choice::kNone},
    {"d8:announce"sv, ".torrent", "application", "x-bittorrent", Choice::kNone},
    {"\x00\x01\x00\x00\x00"sv, ".ttf", "application", "x-font-ttf", Choice::kNone},
    {"RIFF"sv, ".wav", "audio", "x-wav", Choice::kRiff},
    {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv, ".wma", "audio",
     "x-ms-wma", Choice::kAsf},
    {"PK\x03\x04"sv, ".docx", "application", "x-zip-compressed", Choice::kZip},
};

const Kind *kind_of(std::string_view data) {
  // substr clamps to the data's length, so data shorter than a lead just compares unequal: the
  // three bytes "GIF" do not match "GIF8". Empty data matches no row, as no lead is empty.
  for (const auto &k : kKinds)
    if (data.substr(0, k.lead.size()) == k.lead) return &k;
  return nullptr;
}

// Both sides include the dot.
bool ext_is(const std::string &ext, const char *want) { return strcasecmp(ext.c_str(), want) == 0; }

// The kind's type and subtype; some kinds choose by the extension the name had.
void type_of(const Kind &k, const std::string &ext, std::string &type, std::string &subtype) {
  type = k.type;
  subtype = k.subtype;
  switch (k.choice) {
    // Only the type changes here; the subtype stays "ogg" in all three cases.
    case Choice::kOgg:
      if (ext_is(ext, ".ogx"))
        type = "application";
      else if (ext_is(ext, ".oga"))
        type = "audio";
      break;
    // A RIFF file named with .avi becomes video/x-msvideo; with any other extension, or none, it
    // stays audio/x-wav.
    case Choice::kRiff:
      if (ext_is(ext, ".avi")) type = "video", subtype = "x-msvideo";
      break;
    case Choice::kAsf:
      if (ext_is(ext, ".wmv")) type = "video", subtype = "x-ms-wmv";
      break;
    case Choice::kZip:
      if (ext_is(ext, ".docx"))
        subtype = "vnd.openxmlformats-officedocument.wordprocessingml.document";
      break;
    case Choice::kNone:
      break;
  }
}

}  // namespace

void att_mime_type(std::string &filename, std::string &mimetype, std::string &subtype,
                   std::string_view data) {
  // The last dot counts, so "a.tar.gz" has the extension ".gz", and a name ending in a dot also
  // counts as having one.
  const size_t dot = filename.rfind('.');
  if (dot != std::string::npos && !mimetype.empty()) return;
  // Taken before the name is extended below, so type_of sees the extension the caller gave and not
  // the one added here.
  const std::string ext = dot != std::string::npos ? filename.substr(dot) : std::string();
  const Kind *k = kind_of(data);
  if (k && dot == std::string::npos) filename += k->extension;
  // Only mimetype decides this; a subtype that is empty beside a set type is left empty.
  if (!mimetype.empty()) return;
  if (k) {
    type_of(*k, ext, mimetype, subtype);
  } else {
    mimetype = "application";
    subtype = "octet-stream";
  }
  jlvl(2, "Att type: %s", mimetype.c_str());
  jlvl(2, "Att subtype: %s", subtype.c_str());
}

void GetAttMimeType(nfattSimple &att) {
  att_mime_type(att.filename, att.mimetype, att.subtype, att.data);
}

}  // namespace mapiwrap
