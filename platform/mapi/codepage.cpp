/*
 * Converts text through iconv and looks up code page numbers and charset names in one table. The
 * public conversions all go through convert, which opens and closes a converter of its own, so
 * calls share no state. UTF-16 travels through it as little-endian bytes, two for each unit.
 */
#include "mapi/codepage.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>

namespace zv::mapi {
namespace {

bool convert(const char *to, const char *from, std::string_view in, std::string &out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char *src = const_cast<char *>(in.data());
  size_t left = in.size();
  char buf[4096];
  bool ok = true;
  // Each round fills buf at most once, and iconv moves src and left past what it used. 10000 ASCII
  // bytes to UTF-8 take three rounds: 4096, 4096 and 1808. Empty input skips the loop and succeeds
  // with empty output.
  while (left > 0) {
    char *dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    // E2BIG only means buf is full, so the loop goes on. An invalid or cut-off sequence ends it,
    // and out then keeps the part converted before it.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

struct CodePage {
  LONG id;
  // Unused places are null, which codepage_id has to skip.
  const char *names[4];  // the first is the one given to iconv
};

constexpr CodePage kCodePages[] = {
    {1250, {"WINDOWS-1250", "CP1250"}},
    {1251, {"WINDOWS-1251", "CP1251"}},
    {1252, {"WINDOWS-1252", "CP1252"}},
    {1253, {"WINDOWS-1253", "CP1253"}},
    {1254, {"WINDOWS-1254", "CP1254"}},
    {1255, {"WINDOWS-1255", "CP1255"}},
    {1256, {"WINDOWS-1256", "CP1256"}},
    {1257, {"WINDOWS-1257", "CP1257"}},
    {1258, {"WINDOWS-1258", "CP1258"}},
    {866, {"IBM866", "CP866"}},
    {20866, {"KOI8-R"}},
    {21866, {"KOI8-U"}},
    {20127, {"US-ASCII", "ASCII"}},
    {28591, {"ISO-8859-1", "LATIN1"}},
    {28592, {"ISO-8859-2"}},
    {28595, {"ISO-8859-5"}},
    {28597, {"ISO-8859-7"}},
    {28605, {"ISO-8859-15"}},
    {65001, {"UTF-8", "UTF8"}},
};

}  // namespace

LONG codepage_id(std::string_view name) {
  std::string n(name);
  for (const auto &cp : kCodePages)
    for (const char *alias : cp.names)
      if (alias && strcasecmp(alias, n.c_str()) == 0) return cp.id;
  return 0;
}

std::string codepage_name(LONG id) {
  for (const auto &cp : kCodePages)
    if (cp.id == id) return cp.names[0];
  return "";
}

bool cp_to_utf8(const std::string &codepage, std::string_view in, std::string &out) {
  return convert("UTF-8", codepage.c_str(), in, out);
}

bool utf8_to_cp(const std::string &codepage, std::string_view in, std::string &out) {
  return convert(codepage.c_str(), "UTF-8", in, out);
}

std::u16string u16(const WCHAR *in) { return in ? std::u16string(in) : std::u16string(); }

bool utf16_to_utf8(const WCHAR *in, std::string &out) {
  std::u16string s = u16(in);
  return convert("UTF-8", "UTF-16LE",
                 std::string_view(reinterpret_cast<const char *>(s.data()), s.size() * 2), out);
}

bool utf8_to_utf16(std::string_view in, std::u16string &out) {
  std::string bytes;
  // Unlike the other conversions, a failure here leaves out untouched, as the bytes go to a local
  // string first.
  if (!convert("UTF-16LE", "UTF-8", in, bytes)) return false;
  out.assign(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / 2);
  return true;
}

}  // namespace zv::mapi
