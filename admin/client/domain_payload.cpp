/*
 * Turns the reply to a domain query into an RDomainPayload and a payload back into the lines that
 * set a domain. On the way in, ParseDomain splits a line into key and fields and TakeLine stores
 * them by key, so a repeated key overwrites the earlier value. The two directions differ: storage
 * and SSL mode arrive as words but leave as numbers, and the counts, the dynamic address and the
 * online state are read but not written.
 */
#include "admin/client/domain_payload.h"

#include "admin/client/admin_codecs.h"

namespace {

// The range is half open and given by pointers, so a caller can join part of an array; an empty
// range gives an empty string.
std::string Joined(const std::string* begin, const std::string* end) {
  std::string out;
  for (const std::string* p = begin; p != end; ++p) out += (p == begin ? "" : "|") + *p;
  return out;
}

// Applies one split line (key, fields...) to the payload.
void TakeLine(RDomainPayload& p, const std::vector<std::string>& f) {
  const std::string& key = f[0];
  // Needs at least two elements in f, which ParseDomain checks before the call.
  const std::string& v = f[1];
  const std::size_t n = f.size() - 1;
  if (SameNoCase(key, "PortNo")) p.PortNo = ReadDecimal(v);
  else if (SameNoCase(key, "NoGroups")) p.NoGroups = ReadDecimal(v);
  else if (SameNoCase(key, "NoUsers")) p.NoUsers = ReadDecimal(v);
  else if (SameNoCase(key, "DomainID")) p.DomainID = ReadDecimal(v);
  else if (SameNoCase(key, "IP")) p.IP = v;
  else if (SameNoCase(key, "Store")) {
    // An unknown word matches no branch and leaves the storage as it was.
    if (SameNoCase(v, "StoreIni")) p.storage = 0;
    else if (SameNoCase(v, "StoreRegistry")) p.storage = 1;
    else if (SameNoCase(v, "StoreODBC")) p.storage = 2;
  } else if (SameNoCase(key, "DynDNSEnable")) p.DynDNSEnable = v == "1";
  else if (SameNoCase(key, "DynIPAddress")) p.DynIPAddress = v;
  else if (SameNoCase(key, "DynIPName")) p.DynIPName = v;
  else if (SameNoCase(key, "SSLOption")) {
    if (SameNoCase(v, "SSLNone")) p.sslOption = 0;
    else if (SameNoCase(v, "SSLExplicit")) p.sslOption = 1;
    else if (SameNoCase(v, "SSLImplicit")) p.sslOption = 2;
  } else if (SameNoCase(key, "Online")) p.offline = v == "0";
  else if (SameNoCase(key, "ODBCSource")) {
    // Fields 1 to 3 fill the array; a shorter line is dropped whole, so old and new values never
    // mix.
    if (n >= 3) std::copy(f.begin() + 1, f.begin() + 4, p.ODBCSource.begin());
  } else if (SameNoCase(key, "ODBCTables")) {
    if (n >= 6) std::copy(f.begin() + 1, f.begin() + 7, p.ODBCTables.begin());
  } else if (SameNoCase(key, "ODBCColumns")) {
    // Fields 1 to 30 go to slots 1 to 30 and field 31 goes to slot 0, so 31 fields must be there
    // before anything is copied.
    if (n < 31) return;
    std::copy(f.begin() + 1, f.begin() + 31, p.ODBCColumns.begin() + 1);
    p.ODBCColumns[0] = f[31];
  } else {
    for (std::size_t i = 0; i < kSqlTemplateKeys.size(); ++i)
      if (SameNoCase(key, kSqlTemplateKeys[i])) p.sqlTemplates[i] = v;
  }
}

}  // namespace

std::unique_ptr<RDomainPayload> ParseDomain(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return nullptr;
  auto payload = std::make_unique<RDomainPayload>(kNodeDomain, std::string());
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    if (f.size() >= 2) TakeLine(*payload, f);
  }
  return payload;
}

std::vector<std::string> DomainLines(const RDomainPayload& p) {
  // The wire counts storage from 1: ODBC, 2 here, is sent as 3. A value above 2 is sent as 1, the
  // settings file.
  const int storage = p.storage <= 2 ? p.storage + 1 : 1;
  const int ssl = p.sslOption <= 2 ? p.sslOption : 0;
  std::vector<std::string> lines = {
      "Domain=" + p.name + "|" + p.IP + "|" + std::to_string(p.PortNo) + "|" + std::to_string(p.DomainID) + "|" +
          std::to_string(storage) + "|" + std::to_string(ssl),
      std::string("DynDNSEnable=") + (p.DynDNSEnable ? "1" : "0"),
      "DynIPName=" + p.DynIPName,
  };
  // The ODBC lines go out for ODBC storage alone; other domains end after the dynamic DNS lines.
  if (p.storage != 2) return lines;
  lines.push_back("ODBCSource=" + Joined(p.ODBCSource.data(), p.ODBCSource.data() + 3));
  lines.push_back("ODBCTables=" + Joined(p.ODBCTables.data(), p.ODBCTables.data() + 6));
  // Slot 0 goes last, mirroring the way TakeLine reads it back from field 31.
  lines.push_back("ODBCColumns=" + Joined(p.ODBCColumns.data() + 1, p.ODBCColumns.data() + 31) + "|" +
                  p.ODBCColumns[0]);
  for (std::size_t i = 0; i < kSqlTemplateKeys.size(); ++i)
    lines.push_back(std::string(kSqlTemplateKeys[i]) + "=" + p.sqlTemplates[i]);
  return lines;
}
