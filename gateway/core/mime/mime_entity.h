// The entity tree that the MIME writer builds and assembles: a header (fields in order)
// and a body that is either bytes, a list of body parts under a boundary, or one embedded
// message already assembled. Assembly writes CR LF line ends throughout.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct mime_entity {
  std::vector<std::pair<std::string, std::string>> fields;  // name, body as written
  std::string body;                                         // single part (already encoded)
  std::vector<mime_entity> parts;                           // multipart body parts
  std::string boundary;                                     // set for a multipart entity
  bool multipart = false;

  // Appends a field (the body must be one line or folded with CR LF SP).
  void add_field(std::string name, std::string value) {
    fields.emplace_back(std::move(name), std::move(value));
  }
  // Sets Content-Type type/subtype with parameters, each on its own continuation line:
  // ";" CR LF two spaces, attribute="value".
  void set_content_type(const std::string &type,
                        const std::vector<std::pair<std::string, std::string>> &params);
  // Sets Content-Disposition the same way.
  void set_disposition(const std::string &type,
                       const std::vector<std::pair<std::string, std::string>> &params);

  // The whole entity: header lines, an empty line, the body.
  std::string assemble() const;
  // The length of the assembled entity.
  size_t assembled_size() const;
  // Appends the assembled entity to out.
  void assemble_to(std::string &out) const;
};

// "type/subtype" and the parameter lines of a Content-Type or Content-Disposition body.
std::string param_field(const std::string &value,
                        const std::vector<std::pair<std::string, std::string>> &params);
