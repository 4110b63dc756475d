// The files ZARN loads, and the check that keeps transfers and callers off them.
#include "files/own_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"

namespace files {
namespace {

// Decides whether a DOS path or a file record names one of the program's own files, by two tests:
// a fixed set of names, and a list of host paths held in the App. RememberOwnFile fills that list
// and IsOwnFile reads it, so a file with a freely chosen name is recognised only once it has been
// remembered. The record overloads leave devices out, then go through RecordPath to the path
// versions.
struct OwnFiles : core::App::Extension {
  std::vector<std::filesystem::path> hostPaths;
};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(core::ToUpper(static_cast<std::uint8_t>(c)));
  return out;
}

// The names ZARN opens by itself, wherever the current directory is when it
// does (a module is loaded from the current one, whichever that is).
bool IsOwnName(std::string_view name) {
  const std::string upper = Upper(name);
  if (upper == kOwnParameterFile || upper == kOwnHelpFile) return true;
  const std::size_t dot = upper.rfind('.');
  return dot != std::string::npos && std::string_view(upper).substr(dot + 1) == kModuleExtension;
}

bool SameHostFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The directories must match exactly; just the file name is compared without regard to case.
  return a.parent_path() == b.parent_path() && Upper(a.filename().string()) == Upper(b.filename().string());
}

std::string_view LastComponent(std::string_view path) {
  // A drive colon ends the path part too, so "B:ZARN.PAR" gives "ZARN.PAR".
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

void RememberOwnFile(core::App& app, const std::filesystem::path& hostPath) {
  if (hostPath.empty()) return;
  std::error_code error;
  // Links and dots are resolved, and the last parts of the path need not exist; on an error the
  // path is kept as given.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(hostPath, error);
  app.Get<OwnFiles>().hostPaths.push_back(error ? hostPath : resolved);
}

void RememberOwnFile(core::App& app, const FileRecord& record) {
  if (IsDevice(record.drive())) return;
  if (const std::optional<std::filesystem::path> host = app.dos.HostPath(RecordPath(record))) {
    RememberOwnFile(app, *host);
  }
}

bool IsOwnFile(core::App& app, std::string_view dosPath) {
  // The name is tested before the host lookup, so an own name counts even when HostPath finds
  // nothing for it.
  if (IsOwnName(LastComponent(dosPath))) return true;
  const std::optional<std::filesystem::path> host = app.dos.HostPath(dosPath);
  if (!host) return false;
  if (IsOwnName(host->filename().string())) return true;
  const std::vector<std::filesystem::path>& own = app.Get<OwnFiles>().hostPaths;
  return std::any_of(own.begin(), own.end(), [&](const std::filesystem::path& p) { return SameHostFile(p, *host); });
}

bool IsOwnFile(core::App& app, const FileRecord& record) {
  if (IsDevice(record.drive())) return false;
  return IsOwnFile(app, RecordPath(record));
}

void SayProtected(core::App& app, std::string_view name) {
  core::PrintText(app, kProtectedFile);
  for (const char c : name) core::PutChar(app, static_cast<std::uint8_t>(c));
  core::PrintText(app, core::kCrLf);
}

std::string RecordPath(const FileRecord& record) {
  std::string path;
  if (record.drive() != 0) {
    // Drives count from 1 here: 2 gives 'A' + 2 - 1 = 'B'.
    path.push_back(static_cast<char>('A' + record.drive() - 1));
    path.push_back(':');
  }
  return path + (record.longName.empty() ? ShortNameText(record) : record.longName);
}

}  // namespace files
