/*
 * Builds the list of personal certificates for one address and keeps one as the current choice.
 * Init reads the store, turns each matching certificate into display texts plus raw issuer and
 * serial bytes, and then selects the item whose texts equal the remembered pair. Select copies
 * that item into current, so the choice is a value separate from the list. SerialText and
 * SerialBytes convert between the stored byte order and the shown text.
 */
#include "model/cert_chooser.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <strings.h>

#include <ctime>

#include "capi/cert_store.h"
#include "capi/certificate.h"
#include "capi/name_text.h"
#include "model/texts.h"

namespace tmrconf {
namespace {

using zv::capi::Certificate;

// "dd.mm.yyyy" of the time in local time; empty when it cannot be converted.
std::string DateText(const ASN1_TIME *t) {
  struct tm utc {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &utc) != 1) return {};
  // The parsed fields are UTC, hence timegm and not mktime, which would read them as local time.
  // The shown day can differ from the certificate's: 31 December 23:30 UTC is 01.01. of the next
  // year at UTC+1.
  const time_t at = timegm(&utc);
  struct tm local {};
  if (localtime_r(&at, &local) == nullptr) return {};
  return Format("%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string SerialText(const std::vector<uint8_t> &serial_le) {
  std::string out;
  // The test comes before the decrement, so the unsigned index cannot wrap and an empty serial
  // gives an empty text. The bytes 01 AB come out as "AB:01".
  for (size_t i = serial_le.size(); i-- > 0;) {
    if (!out.empty()) out += ':';
    out += Format("%02X", serial_le[i]);
  }
  return out;
}

bool SerialBytes(const std::string &text, std::vector<uint8_t> *serial_le) {
  std::vector<uint8_t> bytes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    // Empty parts are skipped, so an empty text gives no bytes and "AB::01" reads like "AB:01",
    // but "A:01" is refused. On refusal the caller's vector keeps its old content.
    if (!part.empty()) {
      const int high = part.size() == 2 ? HexDigit(part[0]) : -1;
      const int low = part.size() == 2 ? HexDigit(part[1]) : -1;
      if (high < 0 || low < 0) return false;
      bytes.push_back(uint8_t(high * 16 + low));
    }
    start = end + 1;
  }
  serial_le->assign(bytes.rbegin(), bytes.rend());
  return true;
}

CSelCert::CSelCert(std::string address, Messages &messages)
    : address_(std::move(address)), messages_(messages) {}

void CSelCert::Init(const std::string &issuer_text, const std::string &serial_text) {
  items.clear();
  auto store = zv::capi::CertStore::open_system("CurrentUser", "MY", false);
  if (store == nullptr) {
    messages_.Show(text::kPersonalStoreError, Icon::kInformation);
  } else {
    for (const Certificate &cert : store->certificates()) {
      // An empty address turns the filter off and lists the whole store.
      if (!address_.empty() && strcasecmp(cert.email_name().c_str(), address_.c_str()) != 0)
        continue;
      CertChoice c;
      c.subject = zv::capi::x500_name_text_reversed(X509_get_subject_name(cert.get()));
      c.issuer = zv::capi::x500_name_text_reversed(X509_get_issuer_name(cert.get()));
      if (c.subject.size() < 2 || c.issuer.size() < 2) {
        messages_.Show(text::kCertParseError, Icon::kInformation);
        break;
      }
      c.serial_le = cert.serial_le();
      c.serial = SerialText(c.serial_le);
      c.valid_from = DateText(X509_get0_notBefore(cert.get()));
      c.valid_to = DateText(X509_get0_notAfter(cert.get()));
      c.issuer_der = cert.issuer_der();
      items.push_back(std::move(c));
    }
  }
  // An empty list, as after a failed open, leaves -1 here, and Select then clears the choice.
  int first = items.empty() ? -1 : 0;
  if (!issuer_text.empty() && !serial_text.empty()) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].issuer == issuer_text && items[i].serial == serial_text) {
        first = int(i);
        break;
      }
    }
  }
  Select(first);
}

void CSelCert::Select(int index) {
  // An index outside the list also resets current, so no earlier certificate lingers there.
  if (index < 0 || size_t(index) >= items.size()) {
    selected = -1;
    current = CertChoice();
    return;
  }
  selected = index;
  current = items[size_t(index)];
}

}  // namespace tmrconf
