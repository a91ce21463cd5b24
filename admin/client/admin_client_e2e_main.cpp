// admin_client_e2e: a line-driven driver of the administration client for
// the end-to-end tests. It reads one command a line from standard input,
// runs it against real servers through the settings cache and answers one
// JSON line. Its program folder (argument 1) holds VeltoDaemon for the
// local server commands and VeltoAdmin.ini where the program would keep it
// there (settings_place.h).
//
// Built for tests only; every wait is bounded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/client/activity_payload.h"
#include "admin/client/admin_codecs.h"
#include "admin/client/domain_payload.h"
#include "admin/client/domain_setup_payload.h"
#include "admin/client/server_list.h"
#include "admin/client/server_setup_payload.h"
#include "admin/client/settings_place.h"
#include "admin/client/setup_cache.h"
#include "admin/client/user_setup_payload.h"
#include "admin/client/wizard_payload.h"
#include "common/net/win_socket.h"
#include "platform/window.h"

namespace {

// A copy of a block's contents, kept because the block itself is handed on to the cache.
struct Seen {
  std::int32_t node;
  std::uint8_t type;
  int code;
  std::vector<std::string> lines;
};

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string List(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + Quote(lines[i]);
  return out + "]";
}

// Runs one command at a time against the settings cache and plays the part of the program's
// window. Replies, state changes and ready messages reach OnMessage only while messages are
// pumped, and it records them in replies_, notes_, states_ and posted_. A command that needs an
// answer therefore notes what is already recorded, starts the work, pumps until something new
// matches, and then builds its JSON from the records and the tree.
class Driver {
 public:
  Driver(const std::string& folder, const std::string& adminIni)
      : local_(folder + "/", services_),
        window_(plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
          return OnMessage(h, m, w, l);
        })),
        cache_(window_, adminIni, local_) {
    root_ = cache_.AddNode(0, kNodeServersRoot, "", false);
    messages_ = cache_.AddNode(0, kNodeMessages, "Messages", true);
  }

  // Splits the line at white space into a verb and its arguments, the first of which is usually a
  // node number. A missing argument read with at() or a number that does not parse throws, and
  // main turns that into an error answer.
  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<std::string> args;
    for (std::string a; in >> a;) args.push_back(a);
    // A missing node number reads as 0, while text that is no number throws.
    auto node = [&](std::size_t i) { return i < args.size() ? static_cast<std::int32_t>(std::stol(args[i])) : 0; };
    if (verb == "server") return AddServer(args);
    if (verb == "login") return Login(node(0));
    if (verb == "logout") {
      cache_.ConnectServer(node(0), false);
      return "{}";
    }
    if (verb == "state") return StateOf(node(0));
    if (verb == "children") return Children(node(0));
    if (verb == "payload") return Payload(node(0));
    // The key and value come from the raw line, not from args, so that a value with spaces stays
    // in one piece.
    if (verb == "set" || verb == "add") return Edit(node(0), args.size() > 1 ? Rest(line, 2) : "", verb == "add");
    if (verb == "rename") return Rename(node(0), args.size() > 1 ? args[1] : "");
    if (verb == "save") return AwaitReply(node(0), [&] { cache_.SaveNode(node(0)); });
    if (verb == "copy") return AwaitReply(node(0), [&] { cache_.CopyNodeItem(node(0), args.at(1)); });
    // AwaitReply matches the node number recorded in replies_, so it can still find the answer
    // after the node has left the tree.
    if (verb == "delete")
      return AwaitReply(node(0), [&] {
        cache_.DeleteNodeItem(node(0));
        cache_.RemoveNode(node(0));
      });
    // Answers with the new node's number at once, without waiting for a reply; the script needs
    // that number for the commands that follow.
    if (verb == "adduser" || verb == "addgroup") {
      const auto id = cache_.AddNode(node(0), verb == "adduser" ? kNodeUser : kNodeGroup, args.at(1), true);
      return "{\"node\":" + std::to_string(id) + "}";
    }
    if (verb == "wizard") return Wizard(node(0), args);
    if (verb == "request") return Request(node(0), args, line);
    if (verb == "spy") return Spy(node(0), args.at(1));
    // Does not wait: the log lines come as notifications, which a later pump takes in and activity
    // then shows.
    if (verb == "domainlog") {
      cache_.SendNodeRequest(node(0), kReqGetDomainLog, {});
      return "{}";
    }
    if (verb == "activity") return Activity(node(0));
    if (verb == "notes") return Notes();
    if (verb == "messages") return Messages();
    if (verb == "pump") {
      Pump(args.empty() ? 1 : std::stod(args[0]));
      return "{}";
    }
    if (verb == "local") return AddLocalServer();
    if (verb == "local-password") return SaveLocalPassword(node(0), args.at(1));
    if (verb == "local-state") return "{\"state\":" + std::to_string(local_.GetLocalServerState()) + "}";
    if (verb == "local-start") return Told("started", local_.Start());
    if (verb == "local-stop") {
      local_.Stop(!args.empty() && args[0] == "1");
      return "{}";
    }
    if (verb == "local-installed") return Bool("installed", local_.IsServiceInstalled());
    if (verb == "local-install") return Told("installed", local_.InstallService());
    if (verb == "local-clash-note") return "{\"note\":" + Quote(local_.ServiceClashNote()) + "}";
    if (verb == "local-choose") {  // service | roots: the answer of the clash box
      local_.ChooseClash(args.at(0) == "service");
      return "{}";
    }
    if (verb == "local-takeback-note") return "{\"note\":" + Quote(local_.TakeBackNote()) + "}";
    if (verb == "local-remove") return Told("removed", local_.RemoveService());
    // The argument here is a local server state to wait for, not a node number; left out, it means
    // state 0.
    if (verb == "local-wait") return LocalWait(node(0));
    return "{\"error\":" + Quote("unknown command " + verb) + "}";
  }

 private:
  // The answer with what the local server said: why it failed, and what an
  // install did.
  std::string Told(const char* key, bool v) const {
    return std::string("{\"") + key + "\":" + (v ? "true" : "false") + ",\"failure\":" + Quote(local_.LastFailure()) +
           ",\"report\":" + Quote(local_.LastReport()) + "}";
  }
  static std::string Bool(const char* key, bool v) { return std::string("{\"") + key + "\":" + (v ? "true" : "false") + "}"; }
  // Returns the text after the first skip words. For "set 7 Name=a b" and 2, at stops at the space
  // after "set", then at the one after "7", and the trimmed rest is "Name=a b". A line with
  // nothing after those words gives an empty string.
  static std::string Rest(const std::string& line, int skip) {
    std::size_t at = 0;
    for (int i = 0; i < skip; ++i) {
      at = line.find_first_not_of(' ', at);
      at = line.find(' ', at);
      if (at == std::string::npos) return "";
    }
    return TrimText(line.substr(at));
  }

  plat::LRESULT OnMessage(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    switch (m) {
      case kMsgSocket: ClientFTP::OnSocketEvent(w, l); return 0;
      // Here l is the node and w its new state. The whole sequence is kept, because Login must see
      // states that may have passed by the time its condition is checked.
      case kMsgConnectState: {
        const auto node = static_cast<std::int32_t>(l);
        states_[node].push_back(static_cast<int>(w));
        // Whether the credentials went over TLS: seen when the maintenance switch is sent.
        const ClientFTP* c = cache_.GetClient(node);
        if (w == static_cast<plat::WPARAM>(ClientFTPState::MaintenanceSent)) tlsAtLogin_[node] = c && c->tls_active();
        return 0;
      }
      case kMsgReply: {
        // The message carries a bare pointer whose ownership passes to the receiver, so it goes
        // into a unique_ptr before anything else can throw.
        std::unique_ptr<FTPCommandBlock> block(reinterpret_cast<FTPCommandBlock*>(l));
        Seen seen{block->NodeID, block->Type, block->Code, block->Lines};
        // Notifications are kept apart because the waiting commands judge by the size and last
        // entry of replies_; one arriving in between would be taken for the answer.
        if (block->Code >= 900) notes_.push_back(seen);
        else replies_.push_back(seen);
        cache_.RouteReply(std::move(block));
        return 0;
      }
      default:
        // Relies on the order of the message constants: kMsgPayloadReady and kMsgChildrenReady
        // must both lie in this range, or Payload and Children would never see the message they
        // wait for.
        if (m >= kMsgPayloadReady && m <= kMsgRepaintTree) posted_.push_back({m, l});
        return plat::DefWindowProc(h, m, w, l);
    }
  }

  void Pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The body runs before the time is checked, so even a pump of 0 seconds handles what is
    // already waiting.
    do {
      plat::PumpMessagesForTesting();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
  }
  // Until the event, or shortly before the driving script's own limit.
  bool PumpUntil(const std::function<bool()>& pred) { return plat::PumpUntilForTesting(pred); }

  // Arguments in order: name, host, port, user, password, and 1 for TLS. Since words are split at
  // white space, an empty password cannot be typed, and "-" stands for it. If the entry cannot be
  // saved, no node is made.
  std::string AddServer(const std::vector<std::string>& a) {
    RServerEntry e;
    e.host = a.at(1);
    e.port = std::stoi(a.at(2));
    e.user = a.at(3);
    e.password = a.at(4) == "-" ? "" : a.at(4);
    e.useSSL = a.at(5) == "1";
    if (!SaveServer(cache_.admin_ini(), local_, a.at(0), e)) return "{\"error\":\"save\"}";
    const std::int32_t id = cache_.AddNode(root_, kNodeServer, a.at(0), false);
    return "{\"node\":" + std::to_string(id) + "}";
  }

  // The local server's node, its entry read at once, as the window reads
  // it when the node is first shown.
  std::string AddLocalServer() {
    const std::int32_t id = cache_.AddNode(root_, kNodeLocalServer, "", false);
    cache_.RequestPayload(id, 0);
    return "{\"node\":" + std::to_string(id) + ",\"problem\":" + Quote(local_.SettingsProblem()) + "}";
  }

  // The local server's page saved with a new password, which goes into
  // the server's settings file.
  std::string SaveLocalPassword(std::int32_t node, const std::string& password) {
    // The payload must have been loaded first, which the local command asks for; a node of another
    // kind also ends in the error below.
    auto* p = dynamic_cast<RServerPayload*>(cache_.tree().GetPayload(node));
    if (p == nullptr) return "{\"error\":\"no server payload\"}";
    p->entry.password = password;
    cache_.SaveNode(node);
    return "{\"problem\":" + Quote(local_.SettingsProblem()) + "}";
  }

  // Also works for a node without a client: the version is then -1 and tls false, and the lookup
  // in states_ makes an empty history for a number not seen before.
  std::string StateOf(std::int32_t node) {
    const ClientFTP* c = cache_.GetClient(node);
    std::string states = "[";
    for (std::size_t i = 0; i < states_[node].size(); ++i) states += (i ? "," : "") + std::to_string(states_[node][i]);
    return "{\"state\":" + std::to_string(cache_.GetConnectState(node)) + ",\"level\":" +
           std::to_string(cache_.GetAdminLevel(node)) + ",\"loggedIn\":" + (cache_.IsLoggedIn(node) ? "true" : "false") +
           ",\"tls\":" + (c && c->tls_active() ? "true" : "false") +
           ",\"tlsAtLogin\":" + (tlsAtLogin_[node] ? "true" : "false") + ",\"version\":" +
           std::to_string(c ? c->version() : -1) + ",\"states\":" + states + "]}";
  }

  std::string Login(std::int32_t node) {
    // Old states must go first, or a 0 left at the end by an earlier logout would end the wait at
    // once.
    states_[node].clear();
    cache_.ConnectServer(node, true);
    PumpUntil([&] {
      const int s = cache_.GetConnectState(node);
      // Three things end the wait: the ready state, a state of 12 or more, or state 0. The last is
      // looked up in the history, not in the current state, so it counts only if reported after
      // the clear above.
      return s == static_cast<int>(ClientFTPState::Ready) || s >= 12 ||
             (!states_[node].empty() && states_[node].back() == 0);
    });
    return StateOf(node);
  }

  std::string Children(std::int32_t node) {
    RNode* n = cache_.tree().Find(node);
    if (n == nullptr) return "{\"error\":\"no node\"}";
    n->childrenExpiry = 1;  // stale: asked again
    // Ready messages of earlier requests would otherwise satisfy the wait below before the new
    // children are in.
    posted_.clear();
    const std::size_t before = replies_.size();
    cache_.RequestChildren(node, 0);
    PumpUntil([&] {
      for (auto& p : posted_)
        if (p.first == kMsgChildrenReady && p.second == node) return true;
      // A reply of 500 or more ends the wait too, so that a refusal is answered without running
      // into the time limit.
      return replies_.size() > before && replies_.back().code >= 500;
    });
    NamedIds kids;
    cache_.tree().GetChildren(node, &kids);
    // Code 0 means that no reply came in during the wait.
    std::string out = "{\"code\":" + std::to_string(replies_.size() > before ? replies_.back().code : 0) + ",\"children\":[";
    for (std::size_t i = 0; i < kids.size(); ++i)
      out += (i ? "," : "") + std::string("[") + Quote(kids[i].first) + "," + std::to_string(kids[i].second) + "," +
             std::to_string(cache_.tree().GetNodeType(kids[i].second)) + "]";
    return out + "]}";
  }

  // The payload as the lines its GET reply would carry.
  std::vector<std::string> Dump(std::int32_t node) {
    RPayload* p = cache_.tree().GetPayload(node);
    if (auto* u = dynamic_cast<RUserSetupPayload*>(p)) {
      auto lines = UserSetupLines(*u);
      // A save leaves out the booked figures nobody changed; a read shows them.
      for (const std::string& figure :
           {"RatiosCredit=" + FormatCredit(u->RatiosCredit), "QuotaCurrent=" + std::to_string(u->QuotaCurrent)}) {
        if (std::find(lines.begin(), lines.end(), figure) == lines.end()) lines.push_back(figure);
      }
      lines.push_back(std::string("EncryptPasswords=") + (u->EncryptPasswords ? "1" : "0"));
      return lines;
    }
    if (auto* g = dynamic_cast<RGroupSetupPayload*>(p)) return GroupSetupLines(*g);
    if (auto* s = dynamic_cast<RServerSetupPayload*>(p)) return ServerSetupLines(*s);
    if (auto* s = dynamic_cast<RDomainSetupPayload*>(p)) return DomainSetupLines(*s);
    if (auto* d = dynamic_cast<RDomainPayload*>(p)) {
      static const char* kStore[] = {"StoreIni", "StoreRegistry", "StoreODBC"};
      static const char* kSsl[] = {"SSLNone", "SSLExplicit", "SSLImplicit"};
      // The remainder keeps a value past the last name inside the tables: a storage of 4 reads as
      // StoreRegistry. Online is written as the opposite of the stored offline flag.
      return {"IP=" + d->IP, "PortNo=" + std::to_string(d->PortNo), "DomainID=" + std::to_string(d->DomainID),
              "NoUsers=" + std::to_string(d->NoUsers), "NoGroups=" + std::to_string(d->NoGroups),
              std::string("Store=") + kStore[d->storage % 3], std::string("SSLOption=") + kSsl[d->sslOption % 3],
              std::string("DynDNSEnable=") + (d->DynDNSEnable ? "1" : "0"), "DynIPName=" + d->DynIPName,
              std::string("Online=") + (d->offline ? "0" : "1")};
    }
    if (auto* a = dynamic_cast<RActivityPayload*>(p)) return a->sessions;
    return {};
  }

  // The request whose reply fills the payload of a node type. kReqReply stands for a type that has
  // none, and Edit refuses those.
  static std::uint8_t GetTypeOf(std::uint8_t nodeType) {
    switch (nodeType) {
      case kNodeUser: return kReqGetUserSetup;
      case kNodeGroup: return kReqGetGroupSetup;
      case kNodeServerSettings: return kReqGetServerSetup;
      case kNodeDomainSettings: return kReqGetDomainSetup;
      case kNodeDomain: return kReqGetDomain;
      default: return kReqReply;
    }
  }

  std::string Payload(std::int32_t node) {
    // With the cached payload gone, the lines in the answer cannot be left over from an earlier
    // read; if the request fails the list is empty.
    cache_.tree().ClearPayload(node);
    posted_.clear();
    const std::size_t before = replies_.size();
    cache_.RequestPayload(node, 0);
    PumpUntil([&] {
      for (auto& p : posted_)
        if (p.first == kMsgPayloadReady && p.second == node) return true;
      return replies_.size() > before && replies_.back().code >= 500;
    });
    const int code = replies_.size() > before ? replies_.back().code : 0;
    return "{\"code\":" + std::to_string(code) + ",\"lines\":" + List(Dump(node)) + "}";
  }

  // Changes the cached payload by reading it back with one line replaced
  // (set) or added (add), the way the pages change a field.
  std::string Edit(std::int32_t node, const std::string& keyValue, bool add) {
    const std::uint8_t get = GetTypeOf(cache_.tree().GetNodeType(node));
    if (get == kReqReply || !cache_.tree().HasPayload(node)) return "{\"error\":\"no payload\"}";
    // Taken as copies, because routing the reply may replace the payload object these values live
    // in.
    const std::string name = cache_.tree().GetPayload(node)->name;
    const std::string oldName = [&] {
      if (auto* u = dynamic_cast<RUserSetupPayload*>(cache_.tree().GetPayload(node))) return u->oldName;
      if (auto* g = dynamic_cast<RGroupSetupPayload*>(cache_.tree().GetPayload(node))) return g->oldName;
      return std::string();
    }();
    // The figures as the server holds them stay as they were: the page's
    // change is not a read.
    RBookedFigures stored;
    if (auto* u = dynamic_cast<RUserSetupPayload*>(cache_.tree().GetPayload(node))) stored = u->stored;
    std::vector<std::string> lines = Dump(node);
    const std::string key = SplitKeyValue(keyValue).at(0);
    // With A=1 and A=2 present, setting A=3 leaves a single A=3, while adding it leaves all three.
    // Use add for keys that may repeat.
    if (!add)
      std::erase_if(lines, [&](const std::string& l) { return SameNoCase(SplitKeyValue(l).at(0), key); });
    lines.push_back(keyValue);
    // The edited payload must expire when the old one would have, since no fresh data came from
    // the server.
    const std::int32_t savedExpiry = static_cast<std::int32_t>(cache_.tree().GetPayload(node)->expiry);
    FTPCommandBlock block;
    block.NodeID = node;
    // The type must be that of the matching GET request, as this block has to pass for its reply.
    block.Type = get;
    block.Code = 200;
    block.Lines = lines;
    cache_.RouteReply(std::make_unique<FTPCommandBlock>(std::move(block)));
    // The payload is looked up again here, since the pointers from before the routing may no
    // longer be valid.
    if (RPayload* p = cache_.tree().GetPayload(node)) {
      p->name = name;
      p->expiry = savedExpiry;
      if (auto* u = dynamic_cast<RUserSetupPayload*>(p)) {
        u->oldName = oldName;
        u->stored = stored;
      }
      if (auto* g = dynamic_cast<RGroupSetupPayload*>(p)) g->oldName = oldName;
    }
    return "{\"lines\":" + List(Dump(node)) + "}";
  }

  // Changes the cached payload only. The current name moves to oldName, which lets a following
  // save name both the account as it was and as it shall be.
  std::string Rename(std::int32_t node, const std::string& newName) {
    RPayload* p = cache_.tree().GetPayload(node);
    if (auto* u = dynamic_cast<RUserSetupPayload*>(p)) u->oldName = u->name;
    else if (auto* g = dynamic_cast<RGroupSetupPayload*>(p)) g->oldName = g->name;
    else return "{\"error\":\"no account payload\"}";
    // p is not null here: a cast of null fails both tests above and returns the error.
    p->name = newName;
    return "{}";
  }

  // Runs act and answers with the first reply for the node that arrives after it. The count is
  // taken before act, so a reply that comes in while act runs is found and older ones are ignored.
  // Code 0 means that the wait ended without one.
  template <typename Act>
  std::string AwaitReply(std::int32_t node, Act act) {
    const std::size_t before = replies_.size();
    act();
    PumpUntil([&] {
      for (std::size_t i = before; i < replies_.size(); ++i)
        if (replies_[i].node == node) return true;
      return false;
    });
    for (std::size_t i = before; i < replies_.size(); ++i)
      if (replies_[i].node == node)
        return "{\"code\":" + std::to_string(replies_[i].code) + ",\"lines\":" + List(replies_[i].lines) +
               ",\"name\":" + Quote(cache_.tree().GetNodeName(node)) + "}";
    return "{\"code\":0}";
  }

  std::string Wizard(std::int32_t server, const std::vector<std::string>& args) {
    const std::int32_t id = cache_.AddNode(server, kNodeWizard, "Wizard", true);
    auto* w = cache_.tree().PayloadAs<RMWizPayload>(id, kNodeWizard);
    if (w == nullptr) return "{\"error\":\"no wizard\"}";
    // Starts at 1 because args[0] is the server's number. The rest are key=value words, so a value
    // cannot hold a space; unknown keys are passed over.
    for (std::size_t i = 1; i < args.size(); ++i) {
      const auto kv = SplitKeyValue(args[i]);
      const std::string& k = kv[0];
      const std::string& v = kv[1];
      if (k == "address") w->address = v;
      else if (k == "domain") w->domainName = v;
      else if (k == "anonymous") w->anonymous = v == "1";
      else if (k == "named") w->named = v == "1";
      else if (k == "account") w->accountName = v;
      else if (k == "password") w->password = v;
      else if (k == "anonymousHome") w->anonymousHome = v;
      else if (k == "namedHome") w->namedHome = v;
      else if (k == "privilege") w->privilege = static_cast<std::uint8_t>(std::stoi(v));
    }
    // The wait is on the wizard's own node and not on the server's, because the save is made under
    // that number.
    return AwaitReply(id, [&] { cache_.SaveNode(id); });
  }

  std::string Request(std::int32_t node, const std::vector<std::string>& args, const std::string& line) {
    const auto type = static_cast<std::uint8_t>(std::stoi(args.at(1)));
    std::vector<std::string> lines;
    const std::string rest = Rest(line, 3);
    // Each word after the type becomes one line of the request: "request 5 12 User=a ID=3" sends
    // "User=a" and "ID=3" with type 12.
    if (!rest.empty()) lines = SplitFields(rest, ' ');
    return AwaitReply(node, [&] { cache_.SendNodeRequest(node, type, lines); });
  }

  std::string Spy(std::int32_t activity, const std::string& session) {
    RActivityPayload& a = ActivityPayloadOf(cache_.tree(), activity);
    RSpy spy;
    spy.session = session;
    // The entry goes in before the request is sent, so that spy lines arriving right after it have
    // a session to match.
    a.spies.push_back(spy);
    return AwaitReply(activity, [&] { cache_.SendNodeRequest(activity, kReqGetUserSpyLog, {"User=" + session}); });
  }

  std::string Activity(std::int32_t node) {
    auto* a = dynamic_cast<RActivityPayload*>(cache_.tree().GetPayload(node));
    // The answer keeps the same keys when there is no activity payload, so a script can read it
    // without a special case.
    if (a == nullptr) return "{\"sessions\":[],\"domainLog\":[],\"spy\":[],\"files\":[]}";
    std::vector<std::string> spy, files;
    // The lines of all spied sessions are joined in the order the spies were added, with nothing
    // to tell which session a line came from.
    for (const RSpy& s : a->spies) {
      spy.insert(spy.end(), s.logLines.begin(), s.logLines.end());
      files.insert(files.end(), s.transfers.begin(), s.transfers.end());
    }
    return "{\"sessions\":" + List(a->sessions) + ",\"domainLog\":" + List(a->domainLog) + ",\"spy\":" + List(spy) +
           ",\"files\":" + List(files) + "}";
  }

  std::string Notes() {
    std::string out = "{\"notes\":[";
    for (std::size_t i = 0; i < notes_.size(); ++i)
      out += (i ? "," : "") + std::string("{\"node\":") + std::to_string(notes_[i].node) +
             ",\"lines\":" + List(notes_[i].lines) + "}";
    // Each notification is reported once; the next call shows only those that came in since.
    notes_.clear();
    return out + "]}";
  }

  std::string Messages() {
    auto* m = cache_.tree().PayloadAs<RSysMesPayload>(messages_, kNodeMessages);
    std::vector<std::string> lines;
    // One entry reads user, domain and text with bars between them. Without a messages payload the
    // list is empty.
    if (m != nullptr)
      for (const RSysopMes& s : m->messages) lines.push_back(s.user + "|" + s.domainName + "|" + s.line);
    return "{\"messages\":" + List(lines) + "}";
  }

  std::string LocalWait(int state) {
    // The state is read again for the answer, so a wait that ran out shows as a number other than
    // the one asked for.
    PumpUntil([&] { return local_.GetLocalServerState() == state; });
    return "{\"state\":" + std::to_string(local_.GetLocalServerState()) + "}";
  }

  // Members are built in this order and destroyed in reverse, and the constructor depends on it:
  // local_ takes services_, and cache_ takes both window_ and local_. Moving one above what it
  // uses would hand over an object that does not exist yet.
  RSystemdServices services_;
  RLocalServer local_;
  plat::HWND window_;
  RSetupCache cache_;
  std::int32_t root_ = 0, messages_ = 0;
  std::map<std::int32_t, std::vector<int>> states_;
  std::map<std::int32_t, bool> tlsAtLogin_;
  // Only notes_ is ever emptied, by Notes. replies_ keeps growing, so each wait remembers its size
  // beforehand to tell new replies from old.
  std::vector<Seen> replies_, notes_;
  std::vector<std::pair<plat::UINT, plat::LPARAM>> posted_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: admin_client_e2e <program folder>\n";
    return 2;
  }
  {
    // VeltoAdmin.ini where the administration program keeps it.
    std::string note;
    const std::string adminIni = AdminSettingsPath(argv[1], &note);
    if (!note.empty()) std::cerr << "admin_client_e2e: " << note << "\n";
    // Without a settings path there is nothing to run on; the exit code is 1, against 2 for a
    // missing argument.
    if (adminIni.empty()) return 1;
    Driver driver(argv[1], adminIni);
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "quit") break;
      std::string answer;
      // A bad command costs only its own answer: the error is reported as JSON and the next line
      // is read, so the script always gets one answer per command.
      try {
        answer = driver.Run(line);
      } catch (const std::exception& e) {
        answer = "{\"error\":" + Quote(e.what()) + "}";
      }
      // std::endl also flushes, which a script waiting at the other end of a pipe needs before it
      // can send its next command.
      std::cout << answer << std::endl;
    }
  }
  // The driver lives in the block above so that its cache and connections are destroyed before the
  // socket module is shut down.
  RWinSocket::ShutdownModule();
  return 0;
}
