// Media types taken from the MAPI properties of an attachment (attAttachment).
#include <gtest/gtest.h>

#include <string>

#include "core/tnef/tnef_contents.h"
#include "core/tnef/tnef_props.h"
#include "tnef_writer.h"

namespace {

// A MAPI property list: count, then tag / name / value with 4-byte padding.
class prop_list {
 public:
  // A four-byte value follows its tag directly, with no value count or length before it.
  prop_list &fixed32(uint32_t tag, uint32_t value) {
    ++count_;
    u32(tag);
    u32(value);
    return *this;
  }
  // Between the tag and the value of a named property stand the GUID, the kind and the padded
  // name. A reader that does not step over exactly these bytes takes the rest of the list for the
  // wrong fields.
  prop_list &named_unicode(uint16_t id, std::string_view name, std::string_view utf16) {
    ++count_;
    u32((static_cast<uint32_t>(id) << 16) | 0x001F);
    body_ += std::string(16, '\x11');  // property-set GUID
    u32(1);                             // name kind: string
    u32(static_cast<uint32_t>(name.size()));
    padded(name);
    u32(1);
    // The length is that of the data without padding, so the reader has to round it up by itself
    // to reach the next tag.
    u32(static_cast<uint32_t>(utf16.size()));
    padded(utf16);
    return *this;
  }
  prop_list &variable(uint32_t tag, std::string_view value) {
    ++count_;
    u32(tag);
    u32(1);
    u32(static_cast<uint32_t>(value.size()));
    padded(value);
    return *this;
  }
  // The count comes first in the list but is known only after the last property, so it is kept
  // apart from body_ and joined here, low byte first.
  std::string str() const {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((count_ >> (8 * i)) & 0xFF));
    return out + body_;
  }

 private:
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) body_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void padded(std::string_view data) {
    body_ += data;
    // The outer modulo turns a full four into none: 11 bytes get 4 - 3 = 1 zero, while 16 bytes
    // get 4 - 0 = 4, which becomes 0.
    body_ += std::string((4 - data.size() % 4) % 4, '\0');
  }
  uint32_t count_ = 0;
  std::string body_;
};

// The upper half is the property id and the lower half the value type: 001E for 8-bit text, 001F
// for UTF-16. Both tags share the id 370E.
constexpr uint32_t k_mime_tag_a = 0x370E001Eu;
constexpr uint32_t k_mime_tag_w = 0x370E001Fu;

// This holds for ASCII alone, where the high byte of each UTF-16 unit is zero.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(TnefProps, FindsTheMimeTagBehindOtherProperties) {
  const std::string list = prop_list()
                               .fixed32(0x0E200003u, 1234)  // PR_ATTACH_SIZE
                               .named_unicode(0x8001, utf16le("Name"), utf16le("v"))
                               .variable(0x37010102u, "binary data")
                               .variable(k_mime_tag_a, std::string("Application/PDF\0", 16))
                               .str();
  std::string value;
  // The lookup goes by id without a type. The three properties in front differ in shape, so the
  // tag is reached only if each of them is stepped over by its exact size, and the closing zero is
  // not part of the value.
  ASSERT_TRUE(tnef_find_string_property(list, PR_ATTACH_MIME_TAG_ID, value));
  EXPECT_EQ(value, "Application/PDF");
  EXPECT_FALSE(tnef_find_string_property(list, 0x3707, value));
  // Every cut list is read without going beyond it, and the tag at its end is not found.
  for (size_t n = 0; n < list.size(); ++n) {
    // The copy ends exactly at the cut, so a memory checker can notice a read past it.
    const std::string prefix = list.substr(0, n);
    std::string v;
    EXPECT_FALSE(tnef_find_string_property(prefix, PR_ATTACH_MIME_TAG_ID, v)) << n;
  }
}

// An attAttachment attribute belongs to the file begun before it. A usable tag wins over the file
// name, so "sheet.bin" becomes a spreadsheet and "a.txt" an image, and the tag is split at "/" and
// put in lower case.
TEST(TnefProps, AttachmentsTakeTheirOwnMediaType) {
  tnef_writer w;
  w.file("sheet.bin", "x")
      .attribute(TNEF_LEVEL_ATTACHMENT, attAttachment,
                 prop_list().variable(k_mime_tag_a, std::string("application/vnd.ms-excel\0", 25)).str())
      .file("a.txt", "y")
      .attribute(TNEF_LEVEL_ATTACHMENT, attAttachment,
                 prop_list().variable(k_mime_tag_w, utf16le("Image/PNG")).str())
      // a tag that could break a header line: the file name decides instead
      .file("b.pdf", "z")
      .attribute(TNEF_LEVEL_ATTACHMENT, attAttachment,
                 prop_list().variable(k_mime_tag_a, "text/html\r\nX-Evil: 1").str())
      // a damaged property list: the file name decides
      .file("c.gif", "w")
      .attribute(TNEF_LEVEL_ATTACHMENT, attAttachment, std::string("\xFF\xFF\xFF\xFF\x1E\x00", 6));
  tnef_contents contents;
  // The damaged list of the last file does not fail the whole read.
  ASSERT_EQ(tnef_read_contents(w.str(), contents), 0u);
  const struct {
    const char *title, *type, *subtype;
  } expected[] = {{"sheet.bin", "application", "vnd.ms-excel"},
                  {"a.txt", "image", "png"},
                  {"b.pdf", "application", "pdf"},
                  {"c.gif", "image", "gif"}};
  ASSERT_EQ(contents.files.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(contents.files[i].title, expected[i].title);
    EXPECT_EQ(contents.files[i].type, expected[i].type) << i;
    EXPECT_EQ(contents.files[i].subtype, expected[i].subtype) << i;
  }
}

}  // namespace
