/*
 * Reads fault rules from text and decides which call is to fail. parse_fault_rules fills the list
 * and next_fault counts in its elements, so the same list must be passed for every call.
 */
#include "mapi/fault_rules.h"

#include <sstream>

namespace zv::mapi {

HRESULT parse_fault_rules(std::string_view text, std::vector<FaultRule> &out) {
  out.clear();
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') continue;
    if (w.size() < 4) return MAPI_E_CORRUPT_DATA;
    FaultRule r;
    r.method = w[0];
    // The words between the method and the last two form the object name, joined by single spaces:
    // in "M Sent Items 2 5" it is "Sent Items".
    for (size_t k = 1; k + 2 < w.size(); ++k) r.object += (k > 1 ? " " : "") + w[k];
    char *end = nullptr;
    unsigned long n = std::strtoul(w[w.size() - 2].c_str(), &end, 10);
    if (*end || n == 0 || n > 0xFFFFFFFFul) return MAPI_E_CORRUPT_DATA;
    // Base 0 takes both hexadecimal with 0x and decimal.
    unsigned long hr = std::strtoul(w.back().c_str(), &end, 0);
    if (*end || hr > 0xFFFFFFFFul) return MAPI_E_CORRUPT_DATA;
    r.nth = static_cast<ULONG>(n);
    r.result = static_cast<HRESULT>(static_cast<uint32_t>(hr));
    out.push_back(std::move(r));
  }
  return S_OK;
}

HRESULT next_fault(std::vector<FaultRule> &rules, std::string_view method,
                   std::string_view object) {
  HRESULT hit = S_OK;
  for (auto &r : rules) {
    if (r.method != method || (r.object != "*" && r.object != object)) continue;
    // Counting goes on after a hit, so later rules stay in step; the first rule that is due gives
    // the result.
    if (++r.calls == r.nth && hit == S_OK) hit = r.result;
  }
  return hit;
}

}  // namespace zv::mapi
