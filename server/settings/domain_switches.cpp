/*
 * Turns a domain's record and settings into the switches its sessions follow by running one
 * constant table from top to bottom. Each row pairs a reader, which fills one output field, with a
 * changer that moves that field's source off its default. Plain fields get both functions from
 * member-pointer templates, while rows that combine fields or read the domain record spell them
 * out as lambdas.
 */
#include "server/settings/domain_switches.h"

#include <array>

namespace {

void Varied(bool& value) { value = !value; }
// Gives a number other than the input in every case: -1 becomes 7 and 7 becomes 8.
void Varied(std::int32_t& value) { value = value == 7 ? 8 : 7; }
void Varied(std::string& value) { value += "varied"; }

// A switch that is one field of the domain's settings as it stands.
template <auto To, auto From>
void Copy(RDomainSwitches& out, const RDomainInfo&, const RDomainSettings& settings) {
  out.*To = settings.*From;
}
template <auto From>
void Vary(RDomainInfo&, RDomainSettings& settings) {
  Varied(settings.*From);
}
// The member pointers are template arguments, so each instantiation is an ordinary function whose
// address fits the row's plain function pointers.
template <auto To, auto From>
constexpr RDomainSwitchRow Copied(const char* name) {
  return {name, &Copy<To, From>, &Vary<From>};
}

using S = RDomainSwitches;
using D = RDomainSettings;

constexpr auto kRows = std::to_array<RDomainSwitchRow>({
    Copied<&S::maxUsers, &D::MaxNrUsers>("MaxNrUsers"),
    {"IPNameLogging",
     [](S& out, const RDomainInfo&, const D& s) { out.ipNameLogging = s.LogIPNames || s.LogFileIPNames; },
     [](RDomainInfo&, D& s) { s.LogFileIPNames = true; }},
    Copied<&S::enablePassive, &D::EnablePassive>("EnablePassive"),
    Copied<&S::mdtmCanChange, &D::MDTMCanChange>("MDTMCanChange"),
    Copied<&S::mdtmPastOnly, &D::MDTMPastOnly>("MDTMPastOnly"),
    Copied<&S::urlDecode, &D::URLDecode>("URLDecode"),
    Copied<&S::nlstListDirs, &D::NLSTListDirs>("NLSTListDirs"),
    Copied<&S::autoHomedir, &D::AutoHomedir>("AutoHomedir"),
    // Switched on without a name, the dynamic address has nothing to follow.
    {"DynDNSEnable",
     [](S& out, const RDomainInfo&, const D& s) { out.dynamicAddress = s.DynDNSEnable && !s.DynIPName.empty(); },
     [](RDomainInfo&, D& s) {
       // Both fields have to change, since the reader gives true only when the switch is on and
       // the name is not empty.
       s.DynDNSEnable = true;
       s.DynIPName = "ftp.dynamic.test";
     }},
    Copied<&S::passiveAddress, &D::IPPassive>("IPPassive"),
    Copied<&S::dirChangeMesFile, &D::DirChangeMesFile>("DirChangeMesFile"),
    Copied<&S::dirChangeMesFile2, &D::DirChangeMesFile2>("DirChangeMesFile2"),
    {"SSLOption", [](S& out, const RDomainInfo& info, const D&) { out.sslOption = info.SSLOption; },
     [](RDomainInfo& info, D&) { info.SSLOption = 2; }},
});

}  // namespace

std::span<const RDomainSwitchRow> DomainSwitchRows() { return kRows; }

RDomainSwitches ReadDomainSwitches(const RDomainInfo& info, const RDomainSettings& settings) {
  RDomainSwitches switches;
  // The ID has no row in the table, so it is copied here.
  switches.domainID = info.DomainID;
  for (const RDomainSwitchRow& row : kRows) row.read(switches, info, settings);
  return switches;
}
