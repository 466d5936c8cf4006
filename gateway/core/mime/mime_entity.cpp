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

std::string mime_entity::assemble() const {
  std::string out;
  assemble_to(out);
  return out;
}
