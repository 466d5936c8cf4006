// Field rules of attachments read from a store, kept apart from the MAPI calls: the
// Content-Id text, the media type split from the store's tag, and the Content-Id an OLE
// attachment takes from the HTML body that refers to it by file name.
#pragma once
#include <string>
#include <string_view>

namespace mapiwrap {

// A value that begins with "<" unchanged, any other one in angle brackets.
std::string att_content_id(std::string_view value);

// The store's media-type tag split at its first "/"; a tag without one gives the whole tag to
// both.
void split_mime_tag(std::string_view tag, std::string &type, std::string &subtype);

// Looks for the first occurrence of filename in html. When a double quote follows it and one
// comes before it, the quoted text up to the end of the name becomes the Content-Id (in angle
// brackets) and "CID:" is put into html right after the opening quote, so that the reference
// points at the attachment. False, html unchanged, otherwise.
bool ole_content_id(std::string &html, std::string_view filename, std::string &cid);

}  // namespace mapiwrap
