// The text of an encoded certificate or revocation list for the certificate viewer.
#ifndef TMRUI_MODEL_CERT_TEXT_H
#define TMRUI_MODEL_CERT_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tmrui {

struct CertView {
  std::string title;  // the subject's common name, or the issuer's for a revocation list
  std::string text;   // UTF-8, one field per line
};

// kind 0 certificate, 1 revocation list (DER). Nothing when the bytes do not decode as a
// whole (trailing bytes refused).
std::optional<CertView> describe_encoded(int kind, const uint8_t *der, size_t length);

}  // namespace tmrui

#endif
