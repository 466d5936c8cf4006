#include "core/mime/mime_entity.h"

std::string param_field(const std::string &value,
                        const std::vector<std::pair<std::string, std::string>> &params) {
  std::string out = value;
  for (const auto &[attribute, v] : params) {
    out += ";\r\n  ";
    out += attribute;
    out += "=\"";
    out += v;
    out += '"';
  }
  return out;
}

void mime_entity::set_content_type(const std::string &type,
                                   const std::vector<std::pair<std::string, std::string>> &params) {
  add_field("Content-Type", param_field(type, params));
}

void mime_entity::set_disposition(const std::string &type,
                                  const std::vector<std::pair<std::string, std::string>> &params) {
  add_field("Content-Disposition", param_field(type, params));
}

void mime_entity::assemble_to(std::string &out) const {
  for (const auto &[name, value] : fields) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  if (!multipart) {
    out += body;
    return;
  }
  // Each part is preceded by CR LF "--" boundary CR LF (the CR LF before the delimiter belongs
  // to it, so a part's content keeps its exact bytes); the list ends with the close delimiter.
  for (const mime_entity &part : parts) {
    out += "\r\n--";
    out += boundary;
    out += "\r\n";
    part.assemble_to(out);
  }
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
}

size_t mime_entity::assembled_size() const {
  size_t n = 2;
  for (const auto &[name, value] : fields) n += name.size() + value.size() + 4;
  if (!multipart) return n + body.size();
  for (const mime_entity &part : parts) n += part.assembled_size() + boundary.size() + 6;
  return n + boundary.size() + 8;
}

std::string mime_entity::assemble() const {
  std::string out;
  out.reserve(assembled_size());  // one allocation: messages may be tens of megabytes
  assemble_to(out);
  return out;
}
