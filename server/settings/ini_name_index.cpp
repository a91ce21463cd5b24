#include "server/settings/ini_name_index.h"

#include "server/settings/ini_file.h"
#include "server/settings/ini_values.h"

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

const RIniNameIndex& RIniNameIndexes::Of(const plat::ProfileText& text, std::string_view section,
                                         std::string_view name, std::size_t size) {
  if (!text.SameParse(version_)) {
    indexes_.clear();
    version_ = text;
  }
  auto key = std::make_tuple(ini_values::Upper(section), ini_values::Upper(name), size);
  auto it = indexes_.find(key);
  if (it == indexes_.end()) it = indexes_.try_emplace(std::move(key), text, section, name, size).first;
  return it->second;
}
