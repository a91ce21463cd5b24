// RLookupContext: what a session's link lookup (RLinks) and mapping lookup
// (RMapMan) share: the session's user, home folder and domain, the expansion
// of the "%home%" and "%user%" markers in the tables' folder keys, and the
// state of one running enumeration.
//
// Also RTableSource, the narrow view of the settings hub from which the two
// process-wide tables are rebuilt, and the walk over its entry texts.
//
// Thread rule: embedded in a session's RPathManager; server thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/domain_settings.h"

class RLookupContext {
 public:
  // Called at every login with the user name, the normalised real path of
  // the home folder and the domain ID; only records of that domain are seen.
  void InitContext(std::string_view userName, std::string_view homeFolder, std::int32_t domainId);

  // The folder key with every "%home%" replaced by the home key and then
  // every "%user%" by the user key (inserted text is not searched again),
  // and doubled backslashes folded except a pair at the very start.
  std::string ExpandPath(std::string text) const;

  std::int32_t domainId() const { return domainId_; }

 protected:
  std::string userKey_;
  std::string homeKey_;
  std::int32_t domainId_ = 0;
  // The running enumeration: output buffer size, the table position
  // examined last (checked against the table before use: a rebuild may
  // come between two calls), the folder and the file-name pattern.
  std::size_t bufferSize_ = 0;
  std::size_t index_ = 0;
  std::string folderKey_;
  std::string pattern_;
};

// A lower-cased copy (A-Z only): the form every table key is kept in.
std::string LowerKey(std::string_view text);

// Copies text into out cut to size - 1 bytes, as into a buffer of size
// bytes with its terminating zero; size 0 gives an empty text.
void CopyCut(std::string& out, std::string_view text, std::size_t size);

// The settings the link and mapping tables are built from; the daemon
// passes its settings hub through SetupTableSource below.
class RTableSource {
 public:
  virtual ~RTableSource() = default;
  virtual void GetDomainIds(std::vector<int>& ids) = 0;
  // False when no domain has that ID or its settings cannot be read.
  virtual bool LoadDomainSettings(RDomainSettings& settings, int domainId) = 0;
};

// Adapts any hub with those two calls (RSetupManager) to RTableSource.
template <class Hub>
class SetupTableSource : public RTableSource {
 public:
  explicit SetupTableSource(Hub& hub) : hub_(hub) {}
  void GetDomainIds(std::vector<int>& ids) override { hub_.GetDomainIds(ids); }
  bool LoadDomainSettings(RDomainSettings& settings, int domainId) override {
    return hub_.LoadDomainSettings(settings, domainId);
  }

 private:
  Hub& hub_;
};

// Calls entry for the first three '|' fields of every text of one list
// (Link or VirPath, chosen by list) of every loadable domain with an ID
// above 0, in domain-list order; texts with fewer fields are passed over.
void ForEachTableEntry(RTableSource& source, std::vector<std::string> RDomainSettings::*list,
                       const std::function<void(std::int32_t domainId, const std::vector<std::string>& fields)>& entry);
