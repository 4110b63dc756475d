// Loading and saving parameter files.
#include "settings/parameter_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/console.h"
#include "core/texts.h"
#include "files/file_layer.h"
#include "files/system_command.h"
#include "serial/serial.h"
#include "settings/line_speed.h"
#include "terminal/emulation.h"

namespace settings {
namespace {

constexpr std::string_view kLoadMenuTitle = "LOAD PARAMETER FILE MENU\r\n\r\nCurrent Parameter Files: \r\n\r\n";
constexpr std::string_view kListParameterFiles = "DIRW *.PAR";
constexpr std::string_view kUnableToFind = "Unable to find file ";
constexpr std::string_view kInvalidFile = "{Invalid Parameter File} - Load aborted";
constexpr std::string_view kOldFile = "{Old Parameter File} - Update it with CFGMEND";
constexpr std::string_view kProtectedFile = "{Protected File} - Enter Password to Access: ";
constexpr std::string_view kIncorrectPassword = "{Incorrect Password} - Access Denied";
constexpr std::string_view kEnterAccessPassword = "Enter Access Password (or <CR> for None): ";
constexpr std::string_view kNoDirectorySpace = "{No Directory Space}";
constexpr std::array<char, 3> kDefaultType = {'P', 'A', 'R'};
constexpr std::uint8_t kLineMaximum = 80;
constexpr std::uint8_t kPauseTenths = 20;
// Both hex digits equal, so swapping the halves leaves the mask as it is and
// scrambling twice restores the byte.
constexpr std::uint8_t kScrambleMask = 0xBB;

using FileImage = std::array<std::uint8_t, kParameterFileReadSize>;

// Overwrites what held a password; volatile so that the stores stay.
template <typename Bytes>
void Wipe(Bytes& bytes) {
  volatile auto* p = reinterpret_cast<volatile std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size() * sizeof(bytes[0]); ++i) p[i] = 0;
}

void Pause(core::App& app) { serial::DelayTenths(app, kPauseTenths); }

void Fail(core::App& app, std::string_view message) {
  core::PrintText(app, message);
  core::NewLine(app);
  Pause(app);
}

void RunSystemCommand(core::App& app, std::string_view line) {
  if (app.hooks.runSystemCommand) {
    app.hooks.runSystemCommand(line);
  } else {
    files::RunSystemCommand(app, line);
  }
}

bool IsAllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

void ScrambleMacros(std::span<std::uint8_t> body) {
  for (std::uint8_t& b : body.subspan(kMacrosOffset, kMacrosSize)) b = ScrambleMacroByte(b);
}

void SupplyDefaultType(files::FileRecord& record) {
  auto& type = record.fcb.fcb.extension;
  if (std::all_of(type.begin(), type.end(), [](char c) { return c == ' '; })) {
    std::copy(kDefaultType.begin(), kDefaultType.end(), type.begin());
  }
}

// A disk name of blanks (an empty answer, or a drive alone) names no file.
bool NamesNoFile(const files::FileRecord& record) {
  const auto& name = record.fcb.fcb.name;
  return !files::IsDevice(record.drive()) &&
         std::all_of(name.begin(), name.end(), [](char c) { return c == ' '; });
}

// Reads a password line, masked, and forms its eight bytes; the typed text
// is wiped at once.
PasswordBytes AskPassword(core::App& app, std::string_view prompt) {
  core::PrintText(app, prompt);
  core::InputLine line;
  line.maximum = kLineMaximum;
  core::ReadLine(app, line, core::Masked::Yes);
  const PasswordBytes password = FormPassword(line.View());
  Wipe(line.text);
  return password;
}

// Reads the header and body of the open file; false when the file is shorter.
// Whole records are read, so the size from the directory tells a short file
// from one padded out with zeros.
bool ReadImage(core::App& app, files::FileRecord& file, FileImage& image) {
  std::size_t got = 0;
  const bool shortFile = file.fcb.fcb.fileSize.Get() < kParameterFileReadSize;
  while (!shortFile && got < image.size()) {
    const std::optional<std::uint8_t> byte = files::FileReadByte(app, file);
    if (!byte) break;
    image[got++] = *byte;
  }
  files::FileReleaseInput(app, file);
  return !shortFile && got == image.size();
}

// The line and the emulation follow the settings just loaded.
void ApplyLoadedSettings(core::App& app) {
  serial::SerialOpen(app);
  static_cast<void>(serial::SetBaudRate(app, settings::BaudRate(app.params)));
  serial::SetParity(app, app.params.parityCode);
  serial::SetDataBits(app, app.params.dataBitsCode);
  serial::SetStopBits(app, app.params.stopBitsCode);
  // A module that fails to load has said so; the file's settings stand.
  static_cast<void>(terminal::LoadEmulationModule(app));
  app.state.triggersShown = false;
}

// A load once workFile names the file.
bool LoadNamedFile(core::App& app, const LoadJudge& judge, MissingFile missing) {
  files::FileRecord& file = app.workFile;
  SupplyDefaultType(file);
  // Binary mode: a 1Ah in the header or body is data like any other byte.
  if (files::FileOpenRead(app, file, app.workBuffer, files::FileMode::Binary) != 0) {
    if (missing == MissingFile::Quiet) return false;
    core::PrintText(app, kUnableToFind);
    files::FilePrintName(app, file);
    core::NewLine(app);
    Pause(app);
    return false;
  }
  // The whole header and body are read before anything is judged, so that a
  // refused file changes nothing.
  FileImage image{};
  if (!ReadImage(app, file, image) || image[0] != kParameterFileSignature) {
    Fail(app, kInvalidFile);
    return false;
  }
  if (image[1] < kParameterFileVersion) {
    Fail(app, kOldFile);
    return false;
  }
  const std::span<const std::uint8_t> stored(image.data() + 2, 8);
  const bool isProtected = !IsAllZero(stored);
  if (isProtected) {
    PasswordBytes password = AskPassword(app, kProtectedFile);
    CheckValue typed = PasswordCheckValue(password);
    Wipe(password);
    const bool match = std::equal(typed.begin(), typed.end(), stored.begin());
    Wipe(typed);
    if (!match) {
      Fail(app, kIncorrectPassword);
      return false;
    }
  }

  const std::span<std::uint8_t> body(image.data() + kParameterFileHeaderSize, kParameterFileBodySize);
  if (isProtected) ScrambleMacros(body);
  ParameterBlock loaded = app.params;  // the bytes from 3A6 on keep their values
  std::memcpy(&loaded, body.data(), body.size());
  if (loaded.emulationName[0] == '\0') {
    std::copy(app.install.defaultEmulationName.begin(), app.install.defaultEmulationName.end(),
              loaded.emulationName.begin());
  }
  if (judge && !judge(loaded)) return false;
  app.params = loaded;
  ApplyLoadedSettings(app);
  return true;
}

}  // namespace

PasswordBytes FormPassword(std::string_view typed) {
  PasswordBytes password{};
  for (std::size_t i = 0; i < password.size() && i < typed.size(); ++i) {
    password[i] = core::ToUpper(static_cast<std::uint8_t>(typed[i]));
  }
  return password;
}

std::uint8_t ScrambleMacroByte(std::uint8_t byte) {
  const auto mixed = static_cast<std::uint8_t>(byte ^ kScrambleMask);
  return static_cast<std::uint8_t>((mixed << 4) | (mixed >> 4));
}

void LoadParameterMenu(core::App& app) {
  core::ShowStatusScreen(app);
  core::PrintText(app, kLoadMenuTitle);
  RunSystemCommand(app, kListParameterFiles);
  core::NewLine(app);
  core::NewLine(app);
  core::PrintText(app, core::kEnterFilenameHere);
  app.inputLine.maximum = kLineMaximum;
  if (core::ReadLine(app, app.inputLine) == 0) return;
  static_cast<void>(LoadParameterFile(app, app.inputLine.View()));
}

bool LoadParameterFile(core::App& app, std::string_view name, const LoadJudge& judge) {
  app.workFile.fcb = platform::dos::ExtendedFcb{};
  if (!files::FileParseName(name, 0, app.workFile).ok) {
    Fail(app, core::kFilenameError);
    return false;
  }
  return LoadNamedFile(app, judge, MissingFile::Report);
}

bool LoadParameterFileFromWorkFile(core::App& app, MissingFile missing) { return LoadNamedFile(app, {}, missing); }

void SaveParameterFile(core::App& app, std::optional<std::string_view> name) {
  if (!name) {
    core::NewLine(app);
    core::PrintText(app, core::kEnterFilenameHere);
    app.inputLine.maximum = kLineMaximum;
    if (core::ReadLine(app, app.inputLine) == 0) return;
    name = app.inputLine.View();
  }
  files::FileRecord& file = app.workFile;
  file.fcb = platform::dos::ExtendedFcb{};
  if (!files::FileParseName(*name, 0, file).ok || NamesNoFile(file)) {
    Fail(app, core::kFilenameError);
    return;
  }
  SupplyDefaultType(file);
  try {
    if (files::CreateFileConfirmed(app, file, app.workBuffer, files::FileMode::Text) ==
        files::CreateResult::Declined) {
      return;
    }
  } catch (const files::JobAborted&) {
    // No file could be made (a full directory, a drive that is not there):
    // the save ends with nothing written, the working settings as they were.
    Fail(app, kNoDirectorySpace);
    return;
  }
  PasswordBytes password = AskPassword(app, kEnterAccessPassword);
  const bool isProtected = !IsAllZero(password);
  CheckValue check{};
  if (isProtected) check = PasswordCheckValue(password);
  Wipe(password);

  // The macros are scrambled in a copy, so the working record never holds
  // them scrambled.
  std::array<std::uint8_t, kParameterFileBodySize> body{};
  std::memcpy(body.data(), &app.params, body.size());
  if (isProtected) ScrambleMacros(body);

  // A full disk ends the save (the layer says so); the copy is wiped however it ends.
  struct WipeOnExit {
    std::array<std::uint8_t, kParameterFileBodySize>& body;
    ~WipeOnExit() { Wipe(body); }
  } wipe{body};
  bool written = files::FileWriteByte(app, file, kParameterFileSignature) &&
                 files::FileWriteByte(app, file, kParameterFileVersion);
  for (std::size_t i = 0; written && i < check.size(); ++i) written = files::FileWriteByte(app, file, check[i]);
  for (std::size_t i = 0; written && i < body.size(); ++i) written = files::FileWriteByte(app, file, body[i]);
  files::FileCloseWrite(app, file);
}

}  // namespace settings
