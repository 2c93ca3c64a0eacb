#pragma once
// The add-on catalog the page's add-ons card reads. The catalog service does not exist yet, so
// the only catalog ever answered is the fixed one that says so; the record types already carry
// the whole format of a future catalog.
#include <cstdint>
#include <string>
#include <vector>

namespace velmoran {

struct AddonClient {
  std::string version;
  std::uint32_t build = 0;
};

struct AddonArtifact {
  std::string download_url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct AddonRelease {
  std::string version;
  AddonClient client;
  AddonArtifact artifact;
  std::vector<std::string> folder_names;
};

struct AddonEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string author;
  std::vector<AddonRelease> releases;
};

struct AddonCatalog {
  std::uint32_t schema_version = 0;
  std::string status;
  std::string message;
  AddonClient client;
  std::vector<AddonEntry> addons;
};

// The fixed catalog answered while the catalog service is under development.
AddonCatalog addon_catalog_placeholder();

// Compact JSON with every key present, in the catalog format's order.
std::string to_json(const AddonCatalog& catalog);

}  // namespace velmoran
