// round_trip_bench [ACCOUNTS]: what giving the service again costs in
// judging and merging a settings file of many accounts, in process: the
// service's file as it was handed, root's with one key changed, the record
// of the last install; each side's items read, judged against the record,
// the merged file written and the new record made, as the install does
// once both files are read. Prints the time of each step and the peak
// resident memory.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/service_handover.h"

namespace {

// The peak resident memory since the last Reset, in MiB (VmHWM).
double PeakMiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  std::fclose(status);
  return kib / 1024.0;
}

// Starts the peak over from what is resident now.
void ResetPeak() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long accounts = argc > 1 ? std::atol(argv[1]) : 500000;
  std::string handed = "[GLOBAL]\nPort=21\n[DOMAINS]\nDomain1=0.0.0.0||21|Site|1|0|0\n[Domain1]\n";
  for (long i = 1; i <= accounts; ++i) handed += "User" + std::to_string(i) + "=u" + std::to_string(i) + "|1|0\n";
  for (long i = 1; i <= accounts; ++i) {
    const std::string n = std::to_string(i);
    handed += "[USER=u" + n + "|1]\nPassword=p" + n + "\nHomeDir=C:\\u" + n + "\nAccess1=C:\\u" + n +
              "|RWLP\nAccess2=C:\\pub|RL\n";
  }
  std::string roots = handed;
  roots.replace(roots.find("Port=21"), 7, "Port=2121");
  const std::string& service = handed;

  using plat::StateFileKind;
  const std::vector<plat::SettingKey> bookkeeping = {{"GLOBAL", "ProcessID"}};
  // The record of the last install, made before what is measured, as that
  // install made it.
  auto step = std::chrono::steady_clock::now();
  std::string recordText;
  {
    const std::vector<plat::AdministeredItem> handedItems =
        plat::AdministeredItems(StateFileKind::kSettings, handed, bookkeeping);
    recordText = plat::HandoverRecordText({{"VeltoDaemon.ini", plat::HandedItems(handedItems, handedItems)}});
  }
  const double recorded = Since(step);
  malloc_trim(0);
  ResetPeak();
  const double before = PeakMiB();
  const auto all = std::chrono::steady_clock::now();

  step = std::chrono::steady_clock::now();
  const plat::HandoverRecord record = plat::ParseHandoverRecord(recordText);
  const std::vector<plat::AdministeredItem> rootsItems = plat::AdministeredItems(StateFileKind::kSettings, roots, bookkeeping);
  const std::vector<plat::AdministeredItem> serviceItems =
      plat::AdministeredItems(StateFileKind::kSettings, service, bookkeeping);
  const double read = Since(step);
  const double readPeak = PeakMiB();

  step = std::chrono::steady_clock::now();
  std::vector<plat::ItemChange> changes = plat::JudgeItems(rootsItems, serviceItems, &record.at("VeltoDaemon.ini"));
  const double judged = Since(step);
  const double judgedPeak = PeakMiB();

  step = std::chrono::steady_clock::now();
  std::vector<plat::ItemChange> fromRoots;
  for (const plat::ItemChange& change : changes)
    if (plat::TakesFromRoots(change, false)) fromRoots.push_back(change);
  const std::string merged = plat::MergedText(StateFileKind::kSettings, service, fromRoots);
  const std::vector<plat::AdministeredItem> mergedItems =
      plat::AdministeredItems(StateFileKind::kSettings, merged, bookkeeping);
  const std::string newRecord = plat::HandoverRecordText({{"VeltoDaemon.ini", plat::HandedItems(mergedItems, rootsItems)}});
  const double written = Since(step);

  const double peak = PeakMiB();
  const bool right = changes.size() == 1 && changes[0].name == "[GLOBAL] Port" &&
                     merged.find("Port=2121") != std::string::npos && merged.size() == roots.size();
  std::printf(
      "accounts %ld, file %.1f MB, changes %zu (%s), record %.1f MB\n"
      "record made %.2f s, read both sides %.2f s, judged %.2f s, merged and recorded %.2f s; judging and merging "
      "%.2f s, all %.2f s; peak resident %.0f MiB (%.0f MiB before: the texts and the record's; %.0f MiB once both "
      "sides were read, %.0f MiB once judged)\n",
      accounts, static_cast<double>(handed.size()) / 1e6, changes.size(), right ? "the one key, merged" : "WRONG",
      static_cast<double>(recordText.size()) / 1e6, recorded, read, judged, written, read + judged + written,
      Since(all), peak, before, readPeak, judgedPeak);
  return right ? 0 : 1;
}
