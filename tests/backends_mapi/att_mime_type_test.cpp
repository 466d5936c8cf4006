// Media types of store attachments without one, from the leading bytes of their data.
#include "backends/mapi/att_mime_type.h"

#include <gtest/gtest.h>

#include <string>

using mapiwrap::GetAttMimeType;

namespace {

struct Result {
  std::string filename, type, subtype;
};

// GetAttMimeType changes the element in place, so this helper builds one, runs it and returns
// copies of the three fields that may have changed. Empty type and subtype, the defaults, stand
// for an attachment whose store gave no media type.
Result run(std::string filename, std::string data, std::string type = "",
           std::string subtype = "") {
  nfatt element;
  EXPECT_EQ(element.allocSimple(), 0u);
  nfattSimple &a = *element.simple;
  a.filename = filename;
  a.data = data;
  a.mimetype = type;
  a.subtype = subtype;
  GetAttMimeType(a);
  // Checked on every run, so each table below also proves that the bytes come through untouched.
  EXPECT_EQ(a.data, data);  // the data is only looked at
  return {a.filename, a.mimetype, a.subtype};
}

// The length is passed because several signatures contain zero bytes. A string built from the bare
// literal would end at the first zero, so "\x00\x00\x01\x00" would become empty and match nothing.
std::string lead(const char *bytes, size_t n) { return std::string(bytes, n); }

TEST(GetAttMimeType, EveryKindFromItsLeadingBytes) {
  // The lead is a std::string because it may hold zero bytes, and the other columns are plain
  // text. A new kind needs its exact leading bytes here, since the loop also tries them with the
  // last one cut off.
  struct Case {
    std::string lead;
    const char *ext, *type, *subtype;
  } cases[] = {
      {"BM", ".bmp", "image", "bmp"},
      {lead("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), ".doc", "application", "msword"},
      {"MZ", ".exe", "application", "x-msdownload"},
      {"GIF8", ".gif", "image", "gif"},
      {lead("\x00\x00\x01\x00", 4), ".ico", "image", "x-icon"},
      {"\xFF\xD8\xFF", ".jpg", "image", "jpeg"},
      {"\xFF\xFB\x30", ".mp3", "audio", "mpeg"},
      {lead("OggS\0\x02\0\0\0\0\0\0\0\0", 14), ".ogg", "video", "ogg"},
      {"%PDF-1.", ".pdf", "application", "pdf"},
      {lead("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), ".png", "image", "png"},
      {lead("Rar!\x1A\x07\0", 7), ".rar", "application", "x-rar-compressed"},
      {"FWS", ".swf", "application", "x-shockwave-flash"},
      {lead("II*\0", 4), ".tiff", "image", "tiff"},
      {"d8:announce", ".torrent", "application", "x-bittorrent"},
      {lead("\0\x01\0\0\0", 5), ".ttf", "application", "x-font-ttf"},
      {"RIFF", ".wav", "audio", "x-wav"},
      {lead("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16), ".wma",
       "audio", "x-ms-wma"},
      {"PK\x03\x04", ".docx", "application", "x-zip-compressed"},
  };
  for (const auto &c : cases) {
    // Three unrelated bytes follow the lead, so the match has to be by prefix and not by equality
    // of the whole data. The name has no extension, which makes the added one visible.
    const Result r = run("file", c.lead + lead("\x01\x02\x03", 3));
    EXPECT_EQ(r.filename, std::string("file") + c.ext) << c.ext;
    EXPECT_EQ(r.type, c.type) << c.ext;
    EXPECT_EQ(r.subtype, c.subtype) << c.ext;
    // The lead alone is enough; one byte less is not.
    EXPECT_EQ(run("f", c.lead).type, c.type) << c.ext;
    // For "%PDF-1." this tries "%PDF-1", which must not count as a PDF. Name and type are joined
    // into one string, so a failure shows all three results at once, among them that unknown data
    // adds no extension to "f".
    const Result cut = run("f", c.lead.substr(0, c.lead.size() - 1));
    EXPECT_EQ(cut.filename + " " + cut.type + "/" + cut.subtype, "f application/octet-stream")
        << c.ext;
  }
}

// One signature can stand for several formats. The same Ogg bytes give application, audio or video
// depending on whether the name ends in ogx, oga or ogv, and the same holds for the ASF and ZIP
// leads.
TEST(GetAttMimeType, SomeKindsChooseByTheExtensionTheNameHad) {
  const std::string ogg = lead("OggS\0\x02\0\0\0\0\0\0\0\0", 14);
  const std::string asf =
      lead("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  const std::string zip = lead("PK\x03\x04", 4);
  // The upper-case rows "a.OGX" and "clip.AVI" show that the extension is compared without regard
  // to case, while the name itself comes back as it was written.
  struct Case {
    const char *name;
    std::string data;
    const char *filename, *type, *subtype;
  } cases[] = {
      {"a.OGX", ogg, "a.OGX", "application", "ogg"},
      {"a.oga", ogg, "a.oga", "audio", "ogg"},
      {"a.ogv", ogg, "a.ogv", "video", "ogg"},
      {"clip.AVI", "RIFF....AVI ", "clip.AVI", "video", "x-msvideo"},
      {"s.wav", "RIFF....WAVE", "s.wav", "audio", "x-wav"},
      {"m.wmv", asf, "m.wmv", "video", "x-ms-wmv"},
      {"m.wma", asf, "m.wma", "audio", "x-ms-wma"},
      {"a.docx", zip, "a.docx", "application",
       "vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.zip", zip, "a.zip", "application", "x-zip-compressed"},
      // No extension: the name gets ".docx" but the choice saw none.
      {"a", zip, "a.docx", "application", "x-zip-compressed"},
  };
  for (const auto &c : cases) {
    const Result r = run(c.name, c.data);
    EXPECT_EQ(r.filename, c.filename) << c.name;
    EXPECT_EQ(r.type, c.type) << c.name;
    EXPECT_EQ(r.subtype, c.subtype) << c.name;
  }
}

TEST(GetAttMimeType, NamesAndTypesAlreadyGiven) {
  // Name and type are decided separately. An extension is added only if the name has none and the
  // data is recognised, so "notes" with plain words stays "notes". A type is filled in only if
  // none was given, with application/octet-stream for unknown or empty data.
  struct Case {
    const char *name, *data, *type, *subtype;
    const char *filename, *want_type, *want_subtype;
  } cases[] = {
      {"report", "%PDF-1.4", "", "", "report.pdf", "application", "pdf"},
      {"report.txt", "%PDF-1.4", "", "", "report.txt", "application", "pdf"},
      {"report.txt", "%PDF-1.4", "text", "plain", "report.txt", "text", "plain"},
      // A type from the store is kept, but a name without an extension still gets one.
      {"report", "%PDF-1.4", "text", "plain", "report.pdf", "text", "plain"},
      {"notes.txt", "plain words", "", "", "notes.txt", "application", "octet-stream"},
      {"notes", "plain words", "", "", "notes", "application", "octet-stream"},
      {"empty", "", "", "", "empty", "application", "octet-stream"},
      {"x.bin", "plain words", "text", "plain", "x.bin", "text", "plain"},
  };
  for (const auto &c : cases) {
    const Result r = run(c.name, c.data, c.type, c.subtype);
    EXPECT_EQ(r.filename, c.filename) << c.name << " " << c.data;
    EXPECT_EQ(r.type, c.want_type) << c.name << " " << c.data;
    EXPECT_EQ(r.subtype, c.want_subtype) << c.name << " " << c.data;
  }
}

}  // namespace
