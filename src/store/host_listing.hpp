// The host listing's JSON text, kept while the database stays as it was. The page lists the
// catalogue again after every change it hears of, and the same unchanged catalogue would be
// read and written out each time: tens of milliseconds for 10 000 hosts, far more on a busy
// machine.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/locked.hpp"
#include "store/database.hpp"

namespace vorpex::store {

class HostListing {
 public:
  // The JSON text of `list_hosts(db, search)`, shared with the kept listing. Takes the
  // database's lock to read and writes the text after releasing it.
  Result<std::shared_ptr<const std::string>> text(Locked<Database>& db, std::string_view search);

 private:
  std::mutex mutex_;  // a leaf: guards the kept listing only
  bool kept_ = false;
  ChangeStamp stamp_;
  std::string search_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace vorpex::store
