// The listing through a host link to a folder against the same listing at
// the link's place: a case (a small tree under drive C: with root's links
// to folders, and an account's rules, its own then two groups', drawn from
// bytes) is listed as LIST lists (the folder's right, the reach and its
// judge, the folder reader's list right per entry), through each link and
// where it leads, whole and by each name alone; a name shown through a link
// that its place does not show is a finding, and so is the link named
// alone in its folder where that folder's listing does not show it.
//
// Why the cases cover every case: a listing through a link and one at the
// place differ only in the path each entry is asked at, so the cases are
// the shapes of rule that answer one path and not the other, and the order
// that decides between them. The rules are drawn from every shape the rule
// walk tells apart: a name rule (the same at both paths), a pattern on one
// folder's names (at one path only), a folder rule with and without P
// (covering the entries, or only the folder itself, whose entries a
// session's right still reaches) and with L or only other letters (which
// let a later rule decide), and the rule on everything; each path a rule
// names is the link's, the link's folder, the place, or a folder above
// them. Memberships only place a group's rules after the account's, so two
// groups of up to three rules each, behind up to three of the account's
// own, give every order of two to three deciding rules. Entries are files
// and folders (a rule on a folder name answers as a folder); links lead to
// sibling folders and to one nested below another, with a second link
// inside a place that is itself listed.
//
//   RListingLinkHost host;   // drive C: in a scratch folder, until it ends
//   std::string found = host.Widened(ListingLinkCase(data, size));
//
// For tests and the fuzz target only (the library listing_oracles, which
// no program links); one thread, the server thread's part of a listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace plat {
class DriveTable;
}
class SystemFiles;

struct RListingLinkCase {
  struct Link {
    std::string at;      // below C:, e.g. "d\\AQ\\aq"
    std::string target;  // a folder below C:
  };
  std::vector<std::string> own, group1, group2;
  std::vector<std::pair<std::string, bool>> entries;  // below C:, a folder or not
  std::vector<Link> links;

  // The account's rules as its session holds them: its own, then its groups'.
  std::vector<std::string> Rules() const;
  std::string Text() const;
};

// A case drawn from bytes (any bytes make one).
RListingLinkCase ListingLinkCase(const std::uint8_t* data, std::size_t size);

class RListingLinkHost {
 public:
  RListingLinkHost();
  ~RListingLinkHost();
  RListingLinkHost(const RListingLinkHost&) = delete;
  RListingLinkHost& operator=(const RListingLinkHost&) = delete;
  bool ready() const { return !root_.empty(); }

  // Plants the case's tree and rules: the names shown through a link that
  // its place does not show, each as " C:\link\name" (" (named)" when only
  // a search for the name alone shows it), and " C:\link (named in its
  // folder)" for a link its folder's listing hides that shows named alone;
  // empty when none.
  std::string Widened(const RListingLinkCase& c);
  // The names LIST shows of a folder (below C:) with a search pattern,
  // "." and ".." left out; none when the folder's right refuses it.
  std::set<std::string> Listed(const std::string& below, const std::string& pattern = "*.*");
  // Links whose listing showed a name, over every case so far.
  int shownThrough() const { return shownThrough_; }

 private:
  class Security;

  bool Plant(const RListingLinkCase& c);
  std::string HostOf(const std::string& below) const;

  std::string root_;
  std::shared_ptr<const plat::DriveTable> found_;  // the drive table in place before it
  std::unique_ptr<SystemFiles> files_;             // the drives' files, in place while it lives
  std::unique_ptr<Security> security_;
  int shownThrough_ = 0;
};
