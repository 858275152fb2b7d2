// A GStreamer source for `asset` addresses. The web view's media player hands
// <video> and <audio> addresses to GStreamer itself instead of loading them
// through the scheme handler, so without this element a workspace MP4 never
// plays. It runs inside the web process and applies the asset scope on its
// own: the workspace root in the temporary directory, links resolved first,
// no ".." anywhere. Paths picked in dialogs live in the host process only;
// those files are read with fetch, not played.
#include <fcntl.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/shell/security/path_scope.hpp"

namespace {

// Only URIs starting with exactly this prefix are accepted, so the host must be localhost;
// everything after it is the encoded path.
constexpr const char* kPrefix = "asset://localhost/";

// GstBaseSrc comes first so GObject casts between the two are valid; fd is -1 while no file is
// open, and size is taken when start opens the file.
struct AssetSrc {
  GstBaseSrc parent;
  gchar* uri;
  int fd;
  guint64 size;
};

struct AssetSrcClass {
  GstBaseSrcClass parent_class;
};

GType asset_src_get_type();
// A plain cast with no type check.
#define ASSET_SRC(obj) (reinterpret_cast<AssetSrc*>(obj))

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Registers the element as handler of the "asset" scheme, so GStreamer picks it for those URIs.
const gchar* const* uri_protocols(GType) {
  static const gchar* protocols[] = {"asset", nullptr};
  return protocols;
}

GstURIType uri_type(GType) { return GST_URI_SRC; }

gchar* uri_get(GstURIHandler* handler) {
  AssetSrc* self = ASSET_SRC(handler);
  // The object lock guards uri against uri_set running at the same time.
  GST_OBJECT_LOCK(self);
  gchar* uri = g_strdup(self->uri);
  GST_OBJECT_UNLOCK(self);
  return uri;
}

gboolean uri_set(GstURIHandler* handler, const gchar* uri, GError** error) {
  if (!g_str_has_prefix(uri, kPrefix)) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "Not an asset address: %s", uri);
    return FALSE;
  }
  AssetSrc* self = ASSET_SRC(handler);
  GST_OBJECT_LOCK(self);
  g_free(self->uri);
  self->uri = g_strdup(uri);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

void uri_handler_init(gpointer iface, gpointer) {
  auto* i = static_cast<GstURIHandlerInterface*>(iface);
  i->get_type = uri_type;
  i->get_protocols = uri_protocols;
  i->get_uri = uri_get;
  i->set_uri = uri_set;
}

gboolean start(GstBaseSrc* src) {
  AssetSrc* self = ASSET_SRC(src);
  std::string uri = self->uri ? self->uri : "";
  // The same rule as the scheme handler: everything after the host is one
  // percent-encoded local path.
  std::string encoded = uri.substr(std::min(uri.size(), std::string(kPrefix).size()));
  if (auto query = encoded.find_first_of("?#"); query != std::string::npos) encoded.resize(query);
  auto decoded = storyreel::security::percent_decode(encoded);
  storyreel::security::Scope scope;
  scope.allow_tree([] { return storyreel::security::workspace_root(); });
  // A path that fails to decode and a path the scope refuses both end in the same "Not allowed"
  // error; check returns the resolved path to open.
  auto resolved = decoded ? scope.check(*decoded) : std::nullopt;
  if (!resolved) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Not allowed"), ("%s is outside the asset scope", uri.c_str()));
    return FALSE;
  }
  // O_CLOEXEC keeps the descriptor out of any child process.
  int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Only regular files are played: folders and devices end in "Not found", and fstat gives the
  // size get_size reports.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("Not found"), ("%s", uri.c_str()));
    return FALSE;
  }
  self->fd = fd;
  self->size = static_cast<guint64>(st.st_size);
  return TRUE;
}

gboolean stop(GstBaseSrc* src) {
  AssetSrc* self = ASSET_SRC(src);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

gboolean get_size(GstBaseSrc* src, guint64* size) {
  AssetSrc* self = ASSET_SRC(src);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

// Seeking works because fill reads at any offset with pread.
gboolean is_seekable(GstBaseSrc*) { return TRUE; }

// Reads up to length bytes at offset, retrying on EINTR and after short reads, and stops at end of
// file. Example: size 1000, offset 900, length 4096 gives 100 bytes, the buffer shrinks to 100 and
// ends at offset 1000; a call at offset 1000 returns EOS.
GstFlowReturn fill(GstBaseSrc* src, guint64 offset, guint length, GstBuffer* buffer) {
  AssetSrc* self = ASSET_SRC(src);
  if (offset >= self->size) return GST_FLOW_EOS;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  gsize done = 0;
  while (done < length) {
    ssize_t n = ::pread(self->fd, map.data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(src, RESOURCE, READ, (nullptr), ("read failed: %s", g_strerror(errno)));
      return GST_FLOW_ERROR;
    }
    if (n == 0) break;
    done += static_cast<gsize>(n);
  }
  gst_buffer_unmap(buffer, &map);
  gst_buffer_set_size(buffer, done);
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + done;
  return done == 0 ? GST_FLOW_EOS : GST_FLOW_OK;
}

void finalize(GObject* object) {
  AssetSrc* self = ASSET_SRC(object);
  g_free(self->uri);
  // Closes a descriptor still open if stop never ran, then chains up to the parent's finalize.
  if (self->fd >= 0) ::close(self->fd);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void class_init(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Storyreel asset source", "Source/File",
                                        "Reads workspace files named by asset addresses", "Storyreel");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->start = start;
  base->stop = stop;
  base->get_size = get_size;
  base->is_seekable = is_seekable;
  base->fill = fill;
}

void instance_init(GTypeInstance* instance, gpointer) {
  AssetSrc* self = ASSET_SRC(instance);
  self->uri = nullptr;
  self->fd = -1;
  self->size = 0;
  // Byte format makes the base source pass byte offsets and lengths to fill.
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_BYTES);
}

GType asset_src_get_type() {
  static GType type = 0;
  // g_once_init_enter lets only one thread register the type; the others wait for it and get the
  // same GType.
  if (g_once_init_enter(&type)) {
    GTypeInfo info{};
    info.class_size = sizeof(AssetSrcClass);
    info.class_init = class_init;
    info.instance_size = sizeof(AssetSrc);
    info.instance_init = instance_init;
    GType t = g_type_register_static(GST_TYPE_BASE_SRC, "StoryreelAssetSrc", &info, GTypeFlags(0));
    GInterfaceInfo uri_info{uri_handler_init, nullptr, nullptr};
    g_type_add_interface_static(t, GST_TYPE_URI_HANDLER, &uri_info);
    g_once_init_leave(&type, t);
  }
  return type;
}

gboolean plugin_init(GstPlugin* plugin) {
  // Primary rank makes GStreamer prefer this element when several elements could handle the URI.
  return gst_element_register(plugin, "storyreelassetsrc", GST_RANK_PRIMARY, asset_src_get_type());
}

}  // namespace

// GST_PLUGIN_DEFINE reads PACKAGE for the plugin's package field.
#define PACKAGE "storyreel"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, storyreelasset, "Storyreel asset addresses", plugin_init,
                  "0.1.1", "unknown", "storyreel", "storyreel")
