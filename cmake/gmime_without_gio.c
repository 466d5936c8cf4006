/* Linked into programs that carry their own copy of GMime (zv_gmime_link). g_mime_init
 * registers every stream type, the GIO-backed one too, and that reference alone would bring
 * the whole of GIO into the program (its file, D-Bus and desktop code, and with them libmount,
 * libblkid and libselinux), none of which the gateway uses. This definition stands in for
 * that registration: the GIO stream type stays unregistered. A program that one day makes a
 * GIO stream links GMime's own definition as well and fails to link, instead of running
 * without it. */
#include <glib-object.h>

GType g_mime_stream_gio_get_type(void);

GType g_mime_stream_gio_get_type(void) { return G_TYPE_INVALID; }
