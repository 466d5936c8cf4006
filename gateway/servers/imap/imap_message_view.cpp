/*
 * Turns a served text into a view that can answer without it: the text is parsed once into root,
 * and the header block, envelope and both structure answers are taken from there into strings that
 * the view owns.
 */
#include "servers/imap/imap_message_view.h"

#include "servers/imap/imap_view.h"
#include "servers/imap/imap_view_mime.h"

size_t message_view::bytes() const {
  return sizeof(*this) + header_block.size() + envelope.size() + body.size() + bodystructure.size();
}

std::shared_ptr<const message_view> make_message_view(std::string_view text, bool as_stored,
                                                      uint32_t open_status) {
  auto view = std::make_shared<message_view>();
  view_entity root;
  view_parse(text, root);
  view->size = text.size();
  view->as_stored = as_stored;
  view->open_status = open_status;
  view->header_block.assign(root.header_block);
  view->envelope = build_envelope(root);
  view->body = build_bodystructure(root, false);
  view->bodystructure = build_bodystructure(root, true);
  return view;
}
