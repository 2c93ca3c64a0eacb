#pragma once
// Settings that belong to one domain (the download engine's waits, the website's time-outs, the
// self-update's deadlines): each domain defines its own record, and the application handle
// carries one of each without knowing what they hold. Tests and the harness set them; a domain
// whose record was not set gets its record's defaults, which are the real values.
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace velmoran {

class DomainSettings {
 public:
  template <class Record>
  void set(Record record) {
    records_[typeid(Record)] = std::make_shared<const Record>(std::move(record));
  }

  template <class Record>
  const Record& get() const {
    static const Record defaults{};
    const auto found = records_.find(typeid(Record));
    return found == records_.end() ? defaults : *static_cast<const Record*>(found->second.get());
  }

 private:
  // Filled before the application starts and only read afterwards.
  std::unordered_map<std::type_index, std::shared_ptr<const void>> records_;
};

}  // namespace velmoran
