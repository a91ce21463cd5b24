// What an administrator set in the server's files, as giving the service
// and taking it back compare them.
//
// Root's files beside the program meet the service's in its state folder
// when the service is given again after a take-back. What differs there is
// judged on what an administrator set: a settings file by its keys (the
// server's own bookkeeping, such as the process ID it writes at each
// start, left out), a drive table by its entries, a log never (a log is
// kept, not chosen), any other file by its bytes. Each install keeps, in a
// record of root's, a digest of what the service was given and of root's
// file that went aside (and comes back at the take-back), so that which
// side changed since is known rather than guessed from time stamps.
//
//   std::vector<AdministeredItem> a = AdministeredItems(kind, rootsText, bookkeeping);
//   std::vector<AdministeredItem> b = AdministeredItems(kind, servicesText, bookkeeping);
//   if (ItemsDigest(b) != record[name].service) ... the service changed it
//   AdministeredDifferences(a, b)  // "[USER=alice|1] HomeDir", "C=/srv", ...
//
// Pure functions; any thread.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

enum class StateFileKind {
  kSettings,    // compared by keys
  kDriveTable,  // compared by entries
  kLog,         // never compared
  kWhole,       // compared by bytes
};

// A [GLOBAL]-style section and key the server writes for itself.
using SettingKey = std::pair<std::string, std::string>;

// One thing an administrator set: what it is called (a settings key as
// "[Section] Key", a drive entry, or the file as a whole, "") and its
// value. Names match without regard to case, as the settings reader's do.
struct AdministeredItem {
  std::string name;
  std::string value;
};

// What an administrator set in a file's text, sorted by name; for a
// settings file the first value of each key, the bookkeeping keys left
// out. Empty for a log.
std::vector<AdministeredItem> AdministeredItems(StateFileKind kind, std::string_view text,
                                                const std::vector<SettingKey>& bookkeeping);

// The names of the items that differ between two files (in one only, or
// with other values), sorted, control bytes written as \x1b; never a
// value, which may be a secret.
std::vector<std::string> AdministeredDifferences(const std::vector<AdministeredItem>& a,
                                                 const std::vector<AdministeredItem>& b);

// A digest of the items: equal items, equal digest.
std::string ItemsDigest(const std::vector<AdministeredItem>& items);

// The record of the last install: for each of the server's files, by
// name, the digest of what the service was given and of root's file set
// aside then ("" where there was none).
struct HandedOver {
  std::string service;
  std::string roots;
  bool operator==(const HandedOver&) const = default;
};
using HandoverRecord = std::map<std::string, HandedOver>;
std::string HandoverRecordText(const HandoverRecord& record);
// Lines it cannot read are skipped: a file judged without its record is
// asked about, never taken in silence.
HandoverRecord ParseHandoverRecord(std::string_view text);

// A name for an earlier copy of path that says when it was put aside:
// path + "." + tag + "-" + the UTC time as 20261217T024800Z, with "-2",
// "-3", ... where taken() says the name is in use.
std::string DatedName(const std::string& path, const std::string& tag, std::time_t when,
                      const std::function<bool(const std::string&)>& taken);

}  // namespace plat
