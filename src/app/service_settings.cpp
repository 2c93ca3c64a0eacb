/*
 * Builds the settings in two layers: the built-in defaults first, then the environment variables
 * over them. The order inside load_service_settings matters, because the update address is derived
 * from the service address. Values are read afresh on each call and nothing is cached.
 */
#include "app/service_settings.hpp"

#include <cstdlib>

#include "base/unicode_text.hpp"

namespace velmoran {
namespace {

// The live service. Overridden for the demo and tests; see the README for the variables.
constexpr const char* kDefaultServiceUrl = "https://www.worldofvelmoran.com";
constexpr const char* kDefaultDocumentKey =
    "90cd0c0363a37bca60273efee71e92319324496a88bb9317cfc2dc1eafe4869e";
constexpr const char* kDefaultFileListPublicKey =
    "8a0a541f80641a8e46ede25573c7060f3015bb4af0836a27022a94bf60575e0c";
constexpr const char* kDefaultUpdatePublicKey =
    "628ba1069d345c3d765097df317099f1bd2dfcc9a7e9f02e1f40adc7c34f773d";
constexpr const char* kDefaultLogonHost = "logon.worldofvelmoran.com";
constexpr const char* kDefaultGameRunner = "wine";

void override_from(const char* name, std::string& target) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so it cannot blank out a default.
  if (value != nullptr && *value != '\0') target = value;
}

}  // namespace

ServiceSettings load_service_settings() {
  ServiceSettings s;
  s.service_url = kDefaultServiceUrl;
  s.document_key_hex = kDefaultDocumentKey;
  s.file_list_public_key_hex = kDefaultFileListPublicKey;
  s.update_public_key = kDefaultUpdatePublicKey;
  s.logon_host = kDefaultLogonHost;
  s.game_runner = kDefaultGameRunner;
  override_from("VELMORAN_SERVICE_URL", s.service_url);
  while (!s.service_url.empty() && s.service_url.back() == '/') s.service_url.pop_back();
  // Derived after the service address is overridden and its trailing slashes are cut, so the join
  // has a single slash. Moving the service alone moves this too; VELMORAN_UPDATE_URL below
  // replaces it whole.
  s.update_url = s.service_url + "/launcher/updater/latest.json";
  override_from("VELMORAN_DOCUMENT_KEY", s.document_key_hex);
  override_from("VELMORAN_FILE_LIST_PUBLIC_KEY", s.file_list_public_key_hex);
  override_from("VELMORAN_UPDATE_URL", s.update_url);
  override_from("VELMORAN_UPDATE_PUBLIC_KEY", s.update_public_key);
  override_from("VELMORAN_LOGON_HOST", s.logon_host);
  override_from("VELMORAN_GAME_RUNNER", s.game_runner);
  std::string ca;
  override_from("VELMORAN_CA_FILE", ca);
  if (!ca.empty()) s.extra_ca_file = utf8_path(ca);
  return s;
}

}  // namespace velmoran
