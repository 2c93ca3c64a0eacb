#pragma once
// Settings of the deployment: where the service lives and which keys its documents use.
// Each has a built-in default for the live service and can be overridden through the
// environment (VELMORAN_...), which is how the demo and the tests point the launcher at the
// local service. Secrets are settings, never constants scattered through the code.
#include <filesystem>
#include <optional>
#include <string>

namespace velmoran {

struct ServiceSettings {
  // Base address of the service's web host, without a trailing "/" (VELMORAN_SERVICE_URL).
  std::string service_url;
  // The hosted documents' AES-256 key, 64 hexadecimal digits (VELMORAN_DOCUMENT_KEY).
  std::string document_key_hex;
  // The file list's Ed25519 public key, 64 hexadecimal digits (VELMORAN_FILE_LIST_PUBLIC_KEY).
  std::string file_list_public_key_hex;
  // Release document of the launcher's own updates (VELMORAN_UPDATE_URL).
  std::string update_url;
  // Public key that signs launcher update packages (VELMORAN_UPDATE_PUBLIC_KEY).
  std::string update_public_key;
  // An extra trust anchor (PEM file) added to the system's, for the local test service
  // (VELMORAN_CA_FILE). Certificate checks are never switched off.
  std::optional<std::filesystem::path> extra_ca_file;
  // The logon host the game is pointed at through Config.wtf's realmList (VELMORAN_LOGON_HOST).
  std::string logon_host;
  // The program that runs a Windows game executable on this system (VELMORAN_GAME_RUNNER).
  std::string game_runner;
};

// The built-in defaults, with every VELMORAN_... variable that is set and non-empty applied.
ServiceSettings load_service_settings();

}  // namespace velmoran
