/*
 * Turns property maps and whole messages into JSON text and back. Encoding builds a json tree and
 * dumps it; decoding goes through parse_doc, which checks size and nesting before parsing, and
 * then through the functions that check the shape of each value. Messages and attachments call
 * each other recursively, since an attachment can hold a message. Decoders fill the caller's
 * object in place, so after a failure it may hold part of a document.
 */
#include "mapi/store_codec.h"

#include <array>
#include <cstdio>

#include "mapi/store_codec_json.h"

namespace zv::mapi {
namespace {

using nlohmann::json;

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string tag_key(ULONG tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", tag);
  return buf;
}

// Accepts just the form tag_key writes: "0x" and eight digits with upper-case letters. Lower case
// is refused, so one tag cannot appear under two spellings.
bool parse_tag_key(const std::string &key, ULONG &tag) {
  if (key.size() != 10 || key[0] != '0' || key[1] != 'x') return false;
  ULONG v = 0;
  for (size_t k = 2; k < 10; ++k) {
    char c = key[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<ULONG>(d);
  }
  tag = v;
  return true;
}

// 8-bit text keeps its bytes in the file: each byte is written as the character of that
// number (U+0000 to U+00FF), which JSON carries losslessly whatever the code page.
std::string bytes_to_json_text(const std::string &b) {
  std::string out;
  out.reserve(b.size());
  for (unsigned char c : b) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // 0xE9 becomes 0xC3 0xA9: the top two bits go in the first byte, the low six in the second.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reverses bytes_to_json_text. U+0080 to U+00FF start with 0xC2 or 0xC3 in UTF-8, so a character
// beyond U+00FF is refused: 0xC3 0xA9 gives back 0xE9, while a leading 0xC4 fails.
bool json_text_to_bytes(const std::string &t, std::string &out) {
  out.clear();
  for (size_t k = 0; k < t.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(t[k]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && k + 1 < t.size() &&
               (static_cast<unsigned char>(t[k + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(t[++k]) & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

// The tag's type picks the field to read and its JSON form; value_from_json makes the same choice
// in reverse, so a new type must be handled in both. PT_UNICODE text has to be valid UTF-8, since
// dump() throws on other bytes.
json value_to_json(const PropValue &v) {
  ULONG type = PROP_TYPE(v.tag);
  switch (type) {
    case PT_DOUBLE:
      return v.d;
    case PT_STRING8:
      return bytes_to_json_text(v.s);
    case PT_UNICODE:
      return v.s;
    case PT_BINARY:
    case PT_CLSID:
      return base64_encode(v.s);
    case PT_MV_LONG:
      return v.mvl;
    case PT_MV_BINARY: {
      json a = json::array();
      for (const auto &b : v.mv) a.push_back(base64_encode(b));
      return a;
    }
    case PT_MV_STRING8: {
      json a = json::array();
      for (const auto &t : v.mv) a.push_back(bytes_to_json_text(t));
      return a;
    }
    case PT_MV_UNICODE:
      return v.mv;
    default:
      return v.i;
  }
}

bool bytes_from(const json &j, const CodecLimits &lim, std::string &out) {
  if (!j.is_string()) return false;
  const auto &s = j.get_ref<const std::string &>();
  // Estimates the decoded size before any decoding. Padding is counted, so the estimate can be up
  // to two bytes high: "QQ==" counts as 3 and decodes to 1.
  if (s.size() / 4 * 3 > lim.max_value_bytes) return false;
  return base64_decode(s, out);
}

bool value_from_json(const json &j, ULONG tag, const CodecLimits &lim, PropValue &v) {
  v = PropValue();
  v.tag = tag;
  ULONG type = PROP_TYPE(tag);
  switch (type) {
    case PT_DOUBLE:
      if (!j.is_number()) return false;
      v.d = j.get<double>();
      return true;
    case PT_STRING8:
      if (!j.is_string() || j.get_ref<const std::string &>().size() > lim.max_value_bytes)
        return false;
      return json_text_to_bytes(j.get_ref<const std::string &>(), v.s);
    case PT_UNICODE:
      if (!j.is_string() || j.get_ref<const std::string &>().size() > lim.max_value_bytes)
        return false;
      v.s = j.get<std::string>();
      return true;
    case PT_BINARY:
      return bytes_from(j, lim, v.s);
    case PT_CLSID:
      return bytes_from(j, lim, v.s) && v.s.size() == sizeof(GUID);
    case PT_MV_LONG:
      if (!j.is_array() || j.size() > lim.max_multi_values) return false;
      for (const auto &e : j) {
        if (!e.is_number_integer()) return false;
        int64_t n = e.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) return false;
        v.mvl.push_back(static_cast<int32_t>(n));
      }
      return true;
    case PT_MV_BINARY:
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
      if (!j.is_array() || j.size() > lim.max_multi_values) return false;
      for (const auto &e : j) {
        std::string s;
        if (type == PT_MV_BINARY ? !bytes_from(e, lim, s) : !e.is_string()) return false;
        if (type == PT_MV_STRING8 && !json_text_to_bytes(e.get_ref<const std::string &>(), s))
          return false;
        if (type == PT_MV_UNICODE) s = e.get<std::string>();
        v.mv.push_back(std::move(s));
      }
      return true;
    default:
      if (!j.is_number_integer()) return false;
      v.i = j.get<int64_t>();
      // Both the signed and the unsigned reading of the width pass, so -1 and 4294967295 are each
      // accepted for PT_LONG; v.i keeps the number as written.
      if (type == PT_LONG && (v.i < INT32_MIN || v.i > UINT32_MAX)) return false;
      if (type == PT_I2 && (v.i < INT16_MIN || v.i > UINT16_MAX)) return false;
      return true;
  }
}

json message_to_json(const MessageData &m);

json attach_to_json(const AttachData &a) {
  json j = {{"num", a.num}, {"props", props_to_json(a.props)}};
  // Only the first embedded message is written. The key is left out when there is none, and
  // attach_from_json takes its absence as no message.
  if (!a.embedded.empty()) j["message"] = message_to_json(a.embedded.front());
  if (!a.storage.empty()) j["storage"] = base64_encode(a.storage);
  return j;
}

json message_to_json(const MessageData &m) {
  json recips = json::array();
  for (const auto &r : m.recipients) recips.push_back(props_to_json(r));
  json atts = json::array();
  for (const auto &a : m.attachments) atts.push_back(attach_to_json(a));
  return {{"props", props_to_json(m.props)},
          {"recipients", recips},
          {"attach", atts},
          {"next_attach", m.next_attach_num},
          {"next_rowid", m.next_rowid}};
}

// A missing key succeeds and leaves out at the value it had; a negative, fractional or over-32-bit
// number fails.
bool get_ulong(const json &j, const char *key, ULONG &out) {
  auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) return false;
  out = it->get<ULONG>();
  return true;
}

HRESULT message_from_json(const json &j, const CodecLimits &lim, int depth, MessageData &m);

HRESULT attach_from_json(const json &j, const CodecLimits &lim, int depth, AttachData &a) {
  if (!j.is_object() || !get_ulong(j, "num", a.num) || !j.contains("props"))
    return MAPI_E_CORRUPT_DATA;
  HRESULT hr = props_from_json(j.at("props"), a.props, lim);
  if (hr != S_OK) return hr;
  if (auto it = j.find("message"); it != j.end()) {
    // The outermost message has depth 0, so the default limit of 100 lets 100 messages nest inside
    // it. Each level costs three brackets (attach array, attachment, message), about 300 in all,
    // which stays well below the default bracket limit of 1200.
    if (depth + 1 > lim.max_embedded_depth) return MAPI_E_CORRUPT_DATA;
    a.embedded.emplace_back();
    hr = message_from_json(*it, lim, depth + 1, a.embedded.back());
    if (hr != S_OK) return hr;
  }
  if (auto it = j.find("storage"); it != j.end() && !bytes_from(*it, lim, a.storage))
    return MAPI_E_CORRUPT_DATA;
  return S_OK;
}

HRESULT message_from_json(const json &j, const CodecLimits &lim, int depth, MessageData &m) {
  if (!j.is_object() || !j.contains("props")) return MAPI_E_CORRUPT_DATA;
  if (!get_ulong(j, "next_attach", m.next_attach_num) || !get_ulong(j, "next_rowid", m.next_rowid))
    return MAPI_E_CORRUPT_DATA;
  HRESULT hr = props_from_json(j.at("props"), m.props, lim);
  if (hr != S_OK) return hr;
  // Used when a list is missing. It is a named local because r and a are references that must stay
  // valid through the loops below.
  const json empty = json::array();
  const json &r = j.contains("recipients") ? j.at("recipients") : empty;
  const json &a = j.contains("attach") ? j.at("attach") : empty;
  if (!r.is_array() || r.size() > lim.max_recipients) return MAPI_E_CORRUPT_DATA;
  if (!a.is_array() || a.size() > lim.max_attachments) return MAPI_E_CORRUPT_DATA;
  for (const auto &e : r) {
    m.recipients.emplace_back();
    if ((hr = props_from_json(e, m.recipients.back(), lim)) != S_OK) return hr;
  }
  for (const auto &e : a) {
    m.attachments.emplace_back();
    if ((hr = attach_from_json(e, lim, depth, m.attachments.back())) != S_OK) return hr;
    // Attachment numbers must be unique and below the next number to hand out. Each new one is
    // compared with all before it, which at the default limit of 10000 attachments makes about 50
    // million comparisons.
    for (size_t k = 0; k + 1 < m.attachments.size(); ++k)
      if (m.attachments[k].num == m.attachments.back().num) return MAPI_E_CORRUPT_DATA;
    if (m.attachments.back().num >= m.next_attach_num) return MAPI_E_CORRUPT_DATA;
  }
  return S_OK;
}

}  // namespace

json props_to_json(const PropMap &props) {
  json j = json::object();
  for (const auto &[id, v] : props) j[tag_key(v.tag)] = value_to_json(v);
  return j;
}

// Adds to out without clearing it and refuses an id already there, so callers pass an empty map.
// 0x0037001E and 0x0037001F share the id 0x0037, so a document with both fails.
HRESULT props_from_json(const json &j, PropMap &out, const CodecLimits &lim) {
  if (!j.is_object() || j.size() > lim.max_props) return MAPI_E_CORRUPT_DATA;
  for (const auto &[key, val] : j.items()) {
    ULONG tag = 0;
    if (!parse_tag_key(key, tag) || !storable_type(PROP_TYPE(tag))) return MAPI_E_CORRUPT_DATA;
    if (find(out, tag)) return MAPI_E_CORRUPT_DATA;  // one type per id
    PropValue v;
    if (!value_from_json(val, tag, lim, v)) return MAPI_E_CORRUPT_DATA;
    put(out, std::move(v));
  }
  return S_OK;
}

// Counts brackets without parsing: {"a":["[",1]} gives 2, because the bracket inside the string is
// skipped. Surplus closing brackets only lower the count; the parser refuses such text at the
// first one.
int json_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (c == '}' || c == ']')
      --depth;
  }
  return deepest;
}

HRESULT parse_doc(std::string_view text, const CodecLimits &lim, json &out) {
  if (text.size() > lim.max_document_bytes) return MAPI_E_CORRUPT_DATA;
  if (json_depth(text, lim.max_json_depth) > lim.max_json_depth) return MAPI_E_CORRUPT_DATA;
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  out = json::parse(text, nullptr, false);
  return out.is_discarded() ? MAPI_E_CORRUPT_DATA : S_OK;
}

HRESULT decode_message(std::string_view text, MessageData &out, const CodecLimits &lim) {
  json j;
  HRESULT hr = parse_doc(text, lim, j);
  if (hr != S_OK) return hr;
  // Cleared only after the text parses, so a syntax error leaves the caller's message as it was.
  out = MessageData();
  return message_from_json(j, lim, 0, out);
}

std::string encode_message(const MessageData &msg) { return message_to_json(msg).dump(); }

HRESULT decode_props_doc(std::string_view text, PropMap &out, const CodecLimits &lim) {
  json j;
  HRESULT hr = parse_doc(text, lim, j);
  if (hr != S_OK) return hr;
  out.clear();
  return props_from_json(j, out, lim);
}

std::string encode_props_doc(const PropMap &props) { return props_to_json(props).dump(); }

std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t k = 0;
  for (; k + 2 < in.size(); k += 3) {
    uint32_t v = (uint8_t(in[k]) << 16) | (uint8_t(in[k + 1]) << 8) | uint8_t(in[k + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (k < in.size()) {
    // One or two bytes are left, filled up with zero bits: "A" (0x41) gives v = 0x410000, symbols
    // 16 and 16, so "QQ==". Two left bytes give three symbols and one '='.
    uint32_t v = uint8_t(in[k]) << 16;
    if (k + 1 < in.size()) v |= uint8_t(in[k + 1]) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += k + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The reading is strict: the length must be a multiple of 4, and line breaks or spaces fail. Empty
// text gives an empty result and true.
bool base64_decode(std::string_view text, std::string &out) {
  // Reverse of kB64, built once at the first call; -1 marks a byte outside the alphabet.
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int k = 0; k < 64; ++k) t[static_cast<uint8_t>(kB64[k])] = static_cast<int8_t>(k);
    return t;
  }();
  out.clear();
  if (text.size() % 4) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t k = 0; k < text.size(); k += 4) {
    int v[4];
    int pad = 0;
    for (int q = 0; q < 4; ++q) {
      char c = text[k + q];
      // '=' counts as padding only in the last two places of the final group; elsewhere the table
      // lookup refuses it. A symbol after padding, as in "QQ=Q", fails too.
      if (c == '=' && k + 4 == text.size() && q >= 2) {
        v[q] = 0;
        ++pad;
        continue;
      }
      if (pad) return false;
      v[q] = table[static_cast<uint8_t>(c)];
      if (v[q] < 0) return false;
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return true;
}

}  // namespace zv::mapi
