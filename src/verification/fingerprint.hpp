#pragma once
// A file's fingerprint: enough to tell, without reading it, that a file is still the very file
// that was hashed before.
#include <filesystem>
#include <optional>

#include "platform/file_identity.hpp"
#include "records/records.hpp"

namespace velmoran {

// None when the file cannot be opened or queried, is a folder, or was last written before 1970.
std::optional<FileFingerprint> read_file_fingerprint(const std::filesystem::path& path);

// The fingerprint of what a query of the file found.
std::optional<FileFingerprint> file_fingerprint(const std::optional<platform::FileIdentity>& identity);

}  // namespace velmoran
