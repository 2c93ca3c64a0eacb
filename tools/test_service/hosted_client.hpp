#pragma once
// The small stand-in client the test service hosts: files named as a 5.4.8 client's, filled
// with deterministic bytes (a few KiB to a few MiB), and the file list that describes whatever
// lies under the hosted folders.
#include <filesystem>
#include <string>

#include "records/records.hpp"

namespace velmoran::test_service {

// <root>/launcher/game-files and <root>/launcher/updates.
std::filesystem::path section_folder(const std::filesystem::path& root, std::string_view section);

// Writes the stand-in client under the two hosted folders unless game-files already exists, so
// a test may prepare its own hosted files before the service starts.
void ensure_hosted_client(const std::filesystem::path& root);

// Every regular file under the two hosted folders, in path order, with its size and SHA-256;
// hosted paths use "\" as the Windows service writes them.
ListDistributionResult describe_hosted_files(const std::filesystem::path& root);

}  // namespace velmoran::test_service
