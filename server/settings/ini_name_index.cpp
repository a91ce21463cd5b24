#include "server/settings/ini_name_index.h"

#include <set>

#include "server/settings/ini_file.h"
#include "server/settings/ini_values.h"

namespace {

// Blanks and tabs around a name, as the profile functions trim it.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The number of key when it is an entry of the list name (Name1, Name2
// ...: the form NumberedKey writes and the list reader asks for); 0 when
// it is not.
std::size_t EntryNumber(std::string_view key, std::string_view name) {
  key = Trimmed(key);
  if (key.size() <= name.size() || !ini_values::EqualsNoCase(key.substr(0, name.size()), name)) return 0;
  const std::string_view digits = key.substr(name.size());
  if (digits.front() == '0' || digits.size() > 9) return 0;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

RIniNameIndex::RIniNameIndex(const plat::ProfileText& text, std::string_view section, std::string_view name,
                             std::size_t size)
    : entries_(RIniFile::ReadList(text, section, name, size)) {
  positions_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The first of two equal names is the one a scan of the list finds.
    positions_.try_emplace(ini_values::Upper(ini_values::BeforeBar(entries_[i])), i + 1);
  }
}

std::size_t RIniNameIndex::Find(std::string_view name) const {
  auto it = positions_.find(ini_values::Upper(name));
  return it == positions_.end() ? 0 : it->second;
}

bool RIniNameIndex::Take(std::size_t number, const std::string& value) {
  if (value.empty() || number == 0) return false;
  if (number == entries_.size() + 1) {
    entries_.push_back(value);
    positions_.try_emplace(ini_values::Upper(ini_values::BeforeBar(value)), number);
    return true;
  }
  if (number > entries_.size()) return false;
  std::string& entry = entries_[number - 1];
  if (!ini_values::EqualsNoCase(ini_values::BeforeBar(entry), ini_values::BeforeBar(value))) return false;
  entry = value;
  return true;
}

const RIniNameIndex& RIniNameIndexes::Of(const plat::ProfileText& text, std::string_view section,
                                         std::string_view name, std::size_t size) {
  const plat::ProfileOrigin origin = text.Origin();
  // A text of no file has no origin to trust: it is read each time.
  const bool known = origin.ino != 0;
  if (!known || origin_ != origin) {
    indexes_.clear();
    origin_.reset();
    if (known) origin_ = origin;
  }
  Key key = std::make_tuple(ini_values::Upper(section), ini_values::Upper(name), size);
  auto it = indexes_.find(key);
  if (it == indexes_.end()) it = indexes_.try_emplace(std::move(key), text, section, name, size).first;
  return it->second;
}

void RIniNameIndexes::Update(const plat::ProfileText& text, const std::vector<plat::ProfileChange>& changes) {
  // Indexes of another origin go at the next look-up anyway.
  if (!origin_ || *origin_ != text.Origin()) return;
  for (auto it = indexes_.begin(); it != indexes_.end();) {
    it = Follow(it->second, it->first, text, changes) ? std::next(it) : indexes_.erase(it);
  }
}

bool RIniNameIndexes::Follow(RIniNameIndex& index, const Key& key, const plat::ProfileText& text,
                             const std::vector<plat::ProfileChange>& changes) {
  const auto& [section, name, size] = key;
  std::set<std::size_t> touched;
  for (const plat::ProfileChange& change : changes) {
    if (!ini_values::EqualsNoCase(Trimmed(change.section), section)) continue;
    if (!change.key) return false;  // the whole section went
    if (const std::size_t n = EntryNumber(*change.key, name)) touched.insert(n);
  }
  // Each touched entry as the text holds it now, from the lowest number:
  // one that only changed its flags, or a new last entry, is followed; an
  // entry that went or changed its name (a rename, a renumbered list) has
  // the list read again.
  for (const std::size_t n : touched) {
    const std::size_t length = index.Entries().size();
    if (n > length + 1) break;  // behind the end: no reader sees it
    const std::string value = RIniFile::Read(text, section, NumberedKey(name, static_cast<long>(n)), "", size);
    if (n == length + 1 && value.empty()) continue;
    if (!index.Take(n, value)) return false;
    // A new last entry may close a gap in front of entries the list did
    // not reach before.
    if (n == length + 1 && !touched.contains(n + 1) &&
        !RIniFile::Read(text, section, NumberedKey(name, static_cast<long>(n + 1)), "", size).empty()) {
      return false;
    }
  }
  return true;
}
