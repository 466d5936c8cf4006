#include "mapi/codepage.h"

#include <iconv.h>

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
  while (left > 0) {
    char *dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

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
  if (!convert("UTF-16LE", "UTF-8", in, bytes)) return false;
  out.assign(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / 2);
  return true;
}

}  // namespace zv::mapi
