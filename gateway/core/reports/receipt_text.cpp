// Texts of delivery reports and the checks of values taken from received messages.
#include "core/reports/receipt_text.h"

#include "core/session.h"

namespace receipt_text {

// NotifySentMes takes a report as successful only when it begins with these exact bytes or with
// kVerifiedEn, so the wording must match what the reporting side sends.
const char kVerified[] =
    "\xC2\xE0\xF8\xE5 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF3\xF1\xEF\xE5\xF8\xED\xEE "
    "\xEF\xF0\xEE\xE2\xE5\xF0\xE5\xED\xEE \xE8 \xEE\xF2\xEA\xF0\xFB\xF2\xEE\r\n";
const char kNotOpened[] =
    "\xC2\xE0\xF8\xE5 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xED\xE5 \xE1\xFB\xEB\xEE "
    "\xEE\xF2\xEA\xF0\xFB\xF2\xEE!\r\n";
const char kVerifiedEn[] = "Your message have been successfully read\r\n";
const char kSenderLabel[] =
    "\xC0\xE4\xF0\xE5\xF1 \xEE\xF2\xEF\xF0\xE0\xE2\xE8\xF2\xE5\xEB\xFF(SMTP): ";
const char kHashLabel[] =
    "\xD5\xFD\xF8-\xF4\xF3\xED\xEA\xF6\xE8\xFF \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xFF:";
const char kSubjectVerified[] = "\xCF\xF0\xEE\xE2\xE5\xF0\xE5\xED\xEE: ";
const char kSubjectFailed[] = "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8: ";
const char kAttachmentName[] = "TMRNOTIF.TXT";

namespace {
bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
}  // namespace

bool hex_hash(const std::string &text) {
  // A remainder of 1 means a lone digit at the end: "AA B" has 4 characters and fails, while "AA
  // BB" (5) and "AA BB " (6) go on to the check of each character.
  if (text.empty() || text.size() % 3 == 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool ok = i % 3 == 2 ? text[i] == ' ' : hex_digit(text[i]);
    if (!ok) return false;
  }
  return true;
}

std::string one_line(const std::string &text) {
  std::string out = text;
  // The cast matters where char is signed: Cyrillic bytes from 0x80 up would be negative, compare
  // below 0x20 and be blanked.
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

}  // namespace receipt_text

// Passing the same pos again continues behind the previous value, which is how responders()
// collects repeated labels until it gets an empty result.
std::string GetNotificationField(const std::string &text, const std::string &label,
                                 size_t &pos) {
  if (pos > text.size()) return std::string();
  const size_t at = text.find(label, pos);
  if (at == std::string::npos) return std::string();
  size_t start = at + label.size();
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  if (start >= text.size()) return std::string();
  // A label followed directly by CR LF gives an empty value too, but here pos does move past that
  // line.
  const size_t end = text.find("\r\n", start);
  if (end == std::string::npos) return std::string();
  pos = end + 2;
  return text.substr(start, end - start);
}

// The hash goes into file names and search patterns: a text that is not hexadecimal pairs
// gives an empty result instead of any of its characters.
std::string CSession::RemoveHexSeparators(const std::string &text) {
  if (!receipt_text::hex_hash(text)) return std::string();
  // Adding 1 stands in for the blank that the last pair may lack: "AA BB" gives 6 / 3 = 2 and "AA
  // BB " gives 7 / 3 = 2.
  const size_t pairs = (text.size() + 1) / 3;
  std::string out;
  out.reserve(pairs * 2);
  // Pairs start at every third character, so "AA BB" is read at 0 and 3 and becomes "AABB"; letter
  // case is kept.
  for (size_t i = 0; i < pairs; ++i) out.append(text, i * 3, 2);
  return out;
}
