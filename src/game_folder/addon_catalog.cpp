/*
 * Turns the add-on catalog records into JSON and supplies the fixed catalog. Each RecordTraits
 * specialisation ties JSON keys to struct members, and to_json hands the whole catalog to
 * json::encode. The records nest: a catalog holds a client and entries, an entry its releases, a
 * release its own client and artifact.
 */
#include "game_folder/addon_catalog.hpp"

#include "records/record_codec.hpp"

namespace velmoran::json {

// The specialisations stand before to_json because a template must be specialised before the first
// use that would instantiate it.
template <>
struct RecordTraits<AddonClient> {
  static constexpr std::string_view name = "AddonClient";
  static constexpr auto fields = std::tuple{field("version", &AddonClient::version), field("build", &AddonClient::build)};
};

template <>
struct RecordTraits<AddonArtifact> {
  static constexpr std::string_view name = "AddonArtifact";
  // Keys are spelled apart from the members: renaming download_url leaves the JSON as it is, while
  // editing "downloadUrl" changes the format.
  static constexpr auto fields = std::tuple{
      field("downloadUrl", &AddonArtifact::download_url),
      field("sha256", &AddonArtifact::sha256),
      field("size", &AddonArtifact::size),
  };
};

template <>
struct RecordTraits<AddonRelease> {
  static constexpr std::string_view name = "AddonRelease";
  static constexpr auto fields = std::tuple{
      field("version", &AddonRelease::version),
      field("client", &AddonRelease::client),
      field("artifact", &AddonRelease::artifact),
      field("folderNames", &AddonRelease::folder_names),
  };
};

template <>
struct RecordTraits<AddonEntry> {
  static constexpr std::string_view name = "AddonEntry";
  static constexpr auto fields = std::tuple{
      field("id", &AddonEntry::id),
      field("name", &AddonEntry::name),
      field("description", &AddonEntry::description),
      field("author", &AddonEntry::author),
      field("releases", &AddonEntry::releases),
  };
};

template <>
struct RecordTraits<AddonCatalog> {
  static constexpr std::string_view name = "AddonCatalog";
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &AddonCatalog::schema_version),
      field("status", &AddonCatalog::status),
      field("message", &AddonCatalog::message),
      field("client", &AddonCatalog::client),
      field("addons", &AddonCatalog::addons),
  };
};

}  // namespace velmoran::json

namespace velmoran {

AddonCatalog addon_catalog_placeholder() {
  // The values follow the member order of AddonCatalog, so reordering that struct changes what
  // they mean; the last braces leave addons empty.
  return AddonCatalog{1, "underDevelopment", "Under development", AddonClient{"5.4.8", 18414}, {}};
}

std::string to_json(const AddonCatalog& catalog) { return json::encode(catalog); }

}  // namespace velmoran
