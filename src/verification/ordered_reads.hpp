#pragma once
// Several files hashed at once while their bytes are read by one reader at a time, the earliest
// file first. On a disk with moving parts, files read side by side make its head jump between
// them; here the reads follow the list, and a later file is read only while the files before it
// have as many pieces waiting as their hashing can take. A disk slower than one core's hashing
// is so read one file after the other, as one reader would; a faster one (a virtual disk that
// calls itself rotational, a file already in memory) keeps every core hashing.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "verification/hashing.hpp"

namespace velmoran {

class OrderedReads {
 public:
  // Reading stops once `flag` is set.
  explicit OrderedReads(const DownloadCancelFlag& flag) : flag_(flag) {}
  OrderedReads(const OrderedReads&) = delete;
  OrderedReads& operator=(const OrderedReads&) = delete;

  // hash_file's digest, messages and progress for the file at place `order` of the list: the
  // pieces come through the shared reader, and the calling thread hashes them, reading for
  // whichever file is due while no one else does. Any number of threads at once, each with its
  // own file.
  Result<std::string> hash_file(std::size_t order, const std::filesystem::path& path, VerificationProgressState& state);

  // How many pieces of one file may wait to be hashed before a later file is read.
  static constexpr std::size_t kPiecesAhead = 2;

 private:
  struct File;
  using Lock = std::unique_lock<std::mutex>;
  File* due() const;
  void read_for(Lock& held, File& file);
  std::unique_ptr<char[]> take_buffer();

  const DownloadCancelFlag& flag_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The files being hashed, by place in the list.
  std::map<std::size_t, File*> files_;
  // The file whose piece is being read, by whichever thread reads now; none when no one does.
  File* reading_ = nullptr;
  bool someone_reads_ = false;
  // Pieces no file holds, kept for the next reads of the run.
  std::vector<std::unique_ptr<char[]>> spare_;
};

}  // namespace velmoran
