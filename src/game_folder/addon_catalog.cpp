#include "game_folder/addon_catalog.hpp"

#include "records/json_writer.hpp"

namespace velmoran {
namespace {

void write_client(json::Writer& w, const AddonClient& client) {
  w.begin_object().field("version", client.version).field("build", client.build).end_object();
}

void write_release(json::Writer& w, const AddonRelease& release) {
  w.begin_object().field("version", release.version).key("client");
  write_client(w, release.client);
  w.key("artifact")
      .begin_object()
      .field("downloadUrl", release.artifact.download_url)
      .field("sha256", release.artifact.sha256)
      .field("size", release.artifact.size)
      .end_object();
  w.field("folderNames", release.folder_names).end_object();
}

void write_entry(json::Writer& w, const AddonEntry& entry) {
  w.begin_object()
      .field("id", entry.id)
      .field("name", entry.name)
      .field("description", entry.description)
      .field("author", entry.author)
      .key("releases")
      .begin_array();
  for (const AddonRelease& release : entry.releases) write_release(w, release);
  w.end_array().end_object();
}

}  // namespace

AddonCatalog addon_catalog_placeholder() {
  return AddonCatalog{1, "underDevelopment", "Under development", AddonClient{"5.4.8", 18414}, {}};
}

std::string to_json(const AddonCatalog& catalog) {
  json::Writer w;
  w.begin_object()
      .field("schemaVersion", catalog.schema_version)
      .field("status", catalog.status)
      .field("message", catalog.message)
      .key("client");
  write_client(w, catalog.client);
  w.key("addons").begin_array();
  for (const AddonEntry& entry : catalog.addons) write_entry(w, entry);
  w.end_array().end_object();
  return w.take();
}

}  // namespace velmoran
